// The I/O handler over an in-memory transport: wire elements, limits, end of input.
#include <algorithm>

#include <gtest/gtest.h>

#include "webdb/platform/exceptions.h"
#include "webdb/platform/io_handler.h"

namespace webdb {
namespace {

// Holds the raw transport pointer, taken before the unique_ptr moves into the handler, so a test
// can read what was written.
struct MemIO {
  explicit MemIO(std::string input = {}) {
    auto t = std::make_unique<TMemoryTransport>(std::move(input));
    transport = t.get();
    io = std::make_unique<TIOHandler>(std::move(t));
  }
  TMemoryTransport* transport;
  std::unique_ptr<TIOHandler> io;
};

TEST(IOHandler, WritesTheWireElements) {
  MemIO m;
  m.io->WriteLn("Grüße");
  m.io->WriteLineBlock({"a", ""});
  m.io->WriteLineBlock({});
  TMemoryStream s(std::string("xyz"));
  s.SetPosition(1);  // from the position to the end
  m.io->WriteStream(s);
  // WriteLn adds CRLF to the UTF-8 bytes. A line block is a 4-byte big-endian count followed by
  // the CRLF-ended lines, and an empty block is just a zero count. A stream is a 4-byte length of
  // the bytes from its position to the end, then those bytes: 9 + 9 + 4 + 6 = 28.
  EXPECT_EQ(m.transport->Output(), std::string("Gr\xC3\xBC\xC3\x9F" "e\r\n"
                                               "\0\0\0\x02" "a\r\n\r\n"
                                               "\0\0\0\0"
                                               "\0\0\0\x02" "yz", 28));
}

TEST(IOHandler, ReadsWhatItWrites) {
  MemIO w;
  w.io->WriteLn("line");
  w.io->WriteLineBlock({"x", "Ok"});
  // The 70000-byte stream needs more than a 16-bit length.
  TMemoryStream s(std::string(70000, 'q'));
  w.io->WriteStream(s);
  w.io->WriteBytes("\x7F");
  MemIO r(w.transport->Output());
  EXPECT_EQ(r.io->ReadLn(), "line");
  EXPECT_EQ(r.io->ReadLineBlock(), (TStrArray{"x", "Ok"}));
  TMemoryStream got;
  r.io->ReadStream(got);
  EXPECT_EQ(got.Bytes(), s.Bytes());
  EXPECT_FALSE(r.io->InputBufferIsEmpty());
  EXPECT_EQ(r.io->ReadByte(), 0x7F);
  // The final byte empties the buffer, and the in-memory input is then finished, so nothing is
  // readable and the handler reports itself as not connected.
  EXPECT_TRUE(r.io->InputBufferIsEmpty());
  EXPECT_FALSE(r.io->Readable(0));
  EXPECT_FALSE(r.io->Connected());
}

// Hands out the input at most chunk bytes per read, as a socket may.
class ChunkedTransport : public TMemoryTransport {
public:
  ChunkedTransport(std::string input, size_t chunk) : TMemoryTransport(std::move(input)), chunk_(chunk) {}
  // Caps each read at chunk_ bytes so elements arrive split across reads.
  size_t Receive(char* buffer, size_t n) override { return TMemoryTransport::Receive(buffer, std::min(n, chunk_)); }

private:
  size_t chunk_;
};

TEST(IOHandler, ElementsCutAtAnyReadBoundaryAreReadWhole) {
  std::string input;
  TStrArray lines;
  for (int i = 0; i < 30000; ++i) lines.push_back("line " + std::to_string(i * 7919));
  for (const auto& l : lines) input += l + "\r\n";
  const std::string stream(200000, 's');
  // The four bytes are the big-endian length of the 200000-byte stream that follows, so the line
  // after it starts right where the stream ends.
  input += std::string("\0\x03\x0D\x40", 4) + stream + "tail\r\n";
  // Reads of 7 bytes cut nearly every element; large reads leave part of a line far into the
  // buffer, which the next read first moves to the buffer's front.
  for (size_t chunk : {size_t{7}, size_t{100000}}) {
    TIOHandler io(std::make_unique<ChunkedTransport>(input, chunk));
    for (const auto& l : lines) ASSERT_EQ(io.ReadLn(), l) << chunk;
    TMemoryStream got;
    io.ReadStream(got);
    EXPECT_EQ(got.Bytes(), stream) << chunk;
    EXPECT_EQ(io.ReadLn(), "tail") << chunk;
    // Once the input is used up, reading one more byte raises instead of blocking.
    EXPECT_THROW((void)io.ReadByte(), ESocketError) << chunk;
  }
}

TEST(IOHandler, LineEndsAtLfDroppingOneCr) {
  MemIO m(std::string("a\nb\r\r\nc\r\n\r\n", 11));
  EXPECT_EQ(m.io->ReadLn(), "a");
  // Only one CR before the LF is dropped, so "b\r\r\n" reads as "b\r".
  EXPECT_EQ(m.io->ReadLn(), "b\r");
  EXPECT_EQ(m.io->ReadLn(), "c");
  EXPECT_EQ(m.io->ReadLn(), "");
  // The input is used up, so the fifth read raises.
  EXPECT_THROW((void)m.io->ReadLn(), ESocketError);
}

TEST(IOHandler, EndOfInputRaisesSocketError) {
  for (const std::string& in : {std::string("no end of line"), std::string("\0\0", 2),
                                std::string("\0\0\0\x02" "one\r\n", 9), std::string("\0\0\0\x05" "abc", 7)}) {
    MemIO m(in);
    EXPECT_THROW(
        {
          if (in[0] == 'n') (void)m.io->ReadLn();
          else if (in.size() == 9) (void)m.io->ReadLineBlock();
          else {
            TMemoryStream s;
            m.io->ReadStream(s);
          }
        },
        ESocketError);
  }
}

TEST(IOHandler, CountsAreCheckedAgainstSignAndLimit) {
  // Read as a signed 32-bit count, these bytes are negative.
  const std::string negative("\xFF\xFF\xFF\xFE", 4);
  const std::string big("\x00\x10\x00\x00", 4);  // 1 MiB
  // Each handler is used for one failing read only, because a read consumes the count bytes before
  // it raises.
  MemIO a(negative), b(negative), c(big), d(big);
  for (MemIO* m : {&c, &d}) m->io->SetMaxMessageSize(1000);
  TMemoryStream s;
  EXPECT_THROW(a.io->ReadStream(s), EProtocolError);
  EXPECT_THROW((void)b.io->ReadLineBlock(), EProtocolError);
  EXPECT_THROW(c.io->ReadStream(s), EProtocolError);
  EXPECT_THROW((void)d.io->ReadLineBlock(), EProtocolError);
  // Refused counts write nothing into the stream.
  EXPECT_EQ(s.Size(), 0);

  MemIO longline(std::string(100, 'a') + "\r\n");
  longline.io->SetMaxMessageSize(10);
  // A line longer than the message limit of 10 is refused instead of growing the buffer.
  EXPECT_THROW((void)longline.io->ReadLn(), EProtocolError);
  EXPECT_EQ(TIOHandler(std::make_unique<TMemoryTransport>()).MaxMessageSize(), kDefaultMaxMessageSize);
}

TEST(IOHandler, ClosedTransportRefusesWrites) {
  MemIO m("abc");
  m.io->Close();
  EXPECT_FALSE(m.io->Connected());
  EXPECT_THROW(m.io->WriteLn("x"), ESocketError);
  // Close leaves "abc" unread and reports nothing readable.
  EXPECT_FALSE(m.io->Readable(0));
}

} // namespace
} // namespace webdb
