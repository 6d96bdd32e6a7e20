// REST request descriptions: parameter kinds and options, methods, content types, parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace webdb {

// Ordinals travel on the wire and in stored records: never renumber.
enum class TRESTRequestParameterKind : uint8_t {
  pkCOOKIE = 0,
  pkGETorPOST = 1,
  pkURLSEGMENT = 2,
  pkHTTPHEADER = 3,
  pkREQUESTBODY = 4,
  pkFILE = 5,
};

// Bit numbers of the option set.
enum class TRESTRequestParameterOption : uint8_t { poDoNotEncode = 0, poTransient = 1, poAutoCreated = 2 };

// A set of options: bit n is option n.
using TRESTRequestParameterOptions = uint8_t;
constexpr TRESTRequestParameterOptions OptionBit(TRESTRequestParameterOption o) {
  return static_cast<TRESTRequestParameterOptions>(1u << static_cast<unsigned>(o));
}

enum class TRESTRequestMethod : uint8_t { rmPOST = 0, rmPUT = 1, rmGET = 2, rmDELETE = 3, rmPATCH = 4 };

// Content types of a request body; each name spells its MIME type.
enum class TRESTContentType : uint8_t {
  ctNone = 0,
  ctAPPLICATION_ATOM_XML = 1,
  ctAPPLICATION_ECMASCRIPT = 2,
  ctAPPLICATION_EDI_X12 = 3,
  ctAPPLICATION_EDIFACT = 4,
  ctAPPLICATION_JSON = 5,
  ctAPPLICATION_JAVASCRIPT = 6,
  ctAPPLICATION_OCTET_STREAM = 7,
  ctAPPLICATION_OGG = 8,
  ctAPPLICATION_PDF = 9,
  ctAPPLICATION_POSTSCRIPT = 10,
  ctAPPLICATION_RDF_XML = 11,
  ctAPPLICATION_RSS_XML = 12,
  ctAPPLICATION_SOAP_XML = 13,
  ctAPPLICATION_FONT_WOFF = 14,
  ctAPPLICATION_XHTML_XML = 15,
  ctAPPLICATION_XML = 16,
  ctAPPLICATION_XML_DTD = 17,
  ctAPPLICATION_XOP_XML = 18,
  ctAPPLICATION_ZIP = 19,
  ctAPPLICATION_GZIP = 20,
  ctTEXT_CMD = 21,
  ctTEXT_CSS = 22,
  ctTEXT_CSV = 23,
  ctTEXT_HTML = 24,
  ctTEXT_JAVASCRIPT = 25,
  ctTEXT_PLAIN = 26,
  ctTEXT_VCARD = 27,
  ctTEXT_XML = 28,
  ctAUDIO_BASIC = 29,
  ctAUDIO_L24 = 30,
  ctAUDIO_MP4 = 31,
  ctAUDIO_MPEG = 32,
  ctAUDIO_OGG = 33,
  ctAUDIO_VORBIS = 34,
  ctAUDIO_VND_RN_REALAUDIO = 35,
  ctAUDIO_VND_WAVE = 36,
  ctAUDIO_WEBM = 37,
  ctIMAGE_GIF = 38,
  ctIMAGE_JPEG = 39,
  ctIMAGE_PJPEG = 40,
  ctIMAGE_PNG = 41,
  ctIMAGE_SVG_XML = 42,
  ctIMAGE_TIFF = 43,
  ctMESSAGE_HTTP = 44,
  ctMESSAGE_IMDN_XML = 45,
  ctMESSAGE_PARTIAL = 46,
  ctMESSAGE_RFC822 = 47,
  ctMODEL_EXAMPLE = 48,
  ctMODEL_IGES = 49,
  ctMODEL_MESH = 50,
  ctMODEL_VRML = 51,
  ctMODEL_X3D_BINARY = 52,
  ctMODEL_X3D_VRML = 53,
  ctMODEL_X3D_XML = 54,
  ctMULTIPART_MIXED = 55,
  ctMULTIPART_ALTERNATIVE = 56,
  ctMULTIPART_RELATED = 57,
  ctMULTIPART_FORM_DATA = 58,
  ctMULTIPART_SIGNED = 59,
  ctMULTIPART_ENCRYPTED = 60,
  ctVIDEO_MPEG = 61,
  ctVIDEO_MP4 = 62,
  ctVIDEO_OGG = 63,
  ctVIDEO_QUICKTIME = 64,
  ctVIDEO_WEBM = 65,
  ctVIDEO_X_MATROSKA = 66,
  ctVIDEO_X_MS_WMV = 67,
  ctVIDEO_X_FLV = 68,
  ctAPPLICATION_VND_OASIS_OPENDOCUMENT_TEXT = 69,
  ctAPPLICATION_VND_OASIS_OPENDOCUMENT_SPREADSHEET = 70,
  ctAPPLICATION_VND_OASIS_OPENDOCUMENT_PRESENTATION = 71,
  ctAPPLICATION_VND_OASIS_OPENDOCUMENT_GRAPHICS = 72,
  ctAPPLICATION_VND_MS_EXCEL = 73,
  ctAPPLICATION_VND_OPENXMLFORMATS_OFFICEDOCUMENT_SPREADSHEETML_SHEET = 74,
  ctAPPLICATION_VND_MS_POWERPOINT = 75,
  ctAPPLICATION_VND_OPENXMLFORMATS_OFFICEDOCUMENT_PRESENTATIONML_PRESENTATION = 76,
  ctAPPLICATION_VND_OPENXMLFORMATS_OFFICEDOCUMENT_WORDPROCESSINGML_DOCUMENT = 77,
  ctAPPLICATION_VND_MOZILLA_XUL_XML = 78,
  ctAPPLICATION_VND_GOOGLE_EARTH_KML_XML = 79,
  ctAPPLICATION_VND_GOOGLE_EARTH_KMZ = 80,
  ctAPPLICATION_VND_DART = 81,
  ctAPPLICATION_VND_ANDROID_PACKAGE_ARCHIVE = 82,
  ctAPPLICATION_X_DEB = 83,
  ctAPPLICATION_X_DVI = 84,
  ctAPPLICATION_X_FONT_TTF = 85,
  ctAPPLICATION_X_JAVASCRIPT = 86,
  ctAPPLICATION_X_LATEX = 87,
  ctAPPLICATION_X_MPEGURL = 88,
  ctAPPLICATION_X_RAR_COMPRESSED = 89,
  ctAPPLICATION_X_SHOCKWAVE_FLASH = 90,
  ctAPPLICATION_X_STUFFIT = 91,
  ctAPPLICATION_X_TAR = 92,
  ctAPPLICATION_X_WWW_FORM_URLENCODED = 93,
  ctAPPLICATION_X_XPINSTALL = 94,
  ctAUDIO_X_AAC = 95,
  ctAUDIO_X_CAF = 96,
  ctIMAGE_X_XCF = 97,
  ctTEXT_X_GWT_RPC = 98,
  ctTEXT_X_JQUERY_TMPL = 99,
  ctTEXT_X_MARKDOWN = 100,
  ctAPPLICATION_X_PKCS12 = 101,
  ctAPPLICATION_X_PKCS7_CERTIFICATES = 102,
  ctAPPLICATION_X_PKCS7_CERTREQRESP = 103,
  ctAPPLICATION_X_PKCS7_MIME = 104,
  ctAPPLICATION_X_PKCS7_SIGNATURE = 105,
};
inline constexpr uint8_t kLastRESTContentType = 105;

// The MIME type a content type spells ("application/json"); "" for ctNone.
std::string ContentTypeMime(TRESTContentType type);

// One request parameter. Its byte form (AsBytes) is the one command items carry.
struct TRESTParameter {
  std::string Name;
  std::string Value;
  TRESTRequestParameterKind Kind = TRESTRequestParameterKind::pkGETorPOST;
  TRESTRequestParameterOptions Options = 0;

  [[nodiscard]] std::string GetAsBytes() const;
  // Sets all four fields from a byte form; tolerates missing trailing fields and raises
  // EProtocolError for a length that reaches past the end.
  void SetAsBytes(std::string_view bytes);
};
using TRESTParameters = std::vector<TRESTParameter>;

} // namespace webdb
