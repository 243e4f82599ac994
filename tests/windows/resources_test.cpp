// The Windows program as Explorer shows it: its version resource and its application manifest,
// read back through Windows' own calls (tests/windows/resource_reader.cpp, under the program's
// Wine).
#include <gtest/gtest.h>

#include <string>

#include "windows_tool_fixture.h"

namespace pellowin::test {
namespace {

using WindowsResourceTest = WindowsToolTest;

// Explorer's properties, Task Manager and the volume mixer show these names and the version.
TEST_F(WindowsResourceTest, TheVersionResourceNamesTheProgramAndItsVersion) {
  const Fields version =
      name_value_lines(reader("version", windows_path(program_command().back())));
  EXPECT_EQ(version, (Fields{{"Fixed", PELLOWIN_VERSION ".0"},
                             {"CompanyName", PUBLISHER},
                             {"FileDescription", "Pellowin Radio"},
                             {"FileVersion", PELLOWIN_VERSION},
                             {"InternalName", "pellowin-radio"},
                             {"LegalCopyright", std::string("Copyright (c) 2026-2027 ") +
                                                    PUBLISHER + ", MIT licence"},
                             {"OriginalFilename", "pellowin-radio.exe"},
                             {"ProductName", "Pellowin Radio"},
                             {"ProductVersion", PELLOWIN_VERSION}}));
}

// Per-monitor DPI awareness from the first window on, Windows 10 and 11 behaviour, and UTF-8 as
// the active code page; and no icon, so that SDL leaves the window the toolkit's own.
TEST_F(WindowsResourceTest, TheManifestAsksForPerMonitorDpiUtf8AndWindows10And11) {
  const std::string manifest = reader("manifest", windows_path(program_command().back()));
  for (const char* expected :
       {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
        "PerMonitorV2</dpiAwareness>",
        "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">"
        "UTF-8</activeCodePage>",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"}) {
    EXPECT_TRUE(manifest.contains(expected)) << "no " << expected << " in:\n" << manifest;
  }
  const std::string resources =
      xvfb_.tool_output("wrestool --list" + shell_words({program_command().back()}));
  EXPECT_TRUE(resources.contains("[type=version")) << resources;
  EXPECT_FALSE(resources.contains("type=icon")) << resources;
  EXPECT_FALSE(resources.contains("type=group_icon")) << resources;
}

}  // namespace
}  // namespace pellowin::test
