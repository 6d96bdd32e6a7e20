// The one main of every test program: binds the GUI thread (the main thread, whose queue runs
// the client passes and Synchronize calls) and installs the remote handles, as a program does
// at start, then runs the tests.
#include <gtest/gtest.h>

#include "webdb/client/remote.h"
#include "webdb/platform/application.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  webdb::Application::Instance().BindGuiThread();
  webdb::remote::InstallRemoteSQL();
  return RUN_ALL_TESTS();
}
