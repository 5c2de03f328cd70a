// The manifest that the Windows programs carry: present as the loader's resource, and in effect
// in the running program (the UTF-8 code page, the DPI awareness).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string ownManifest() {
  HRSRC res = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  if (res == nullptr) return "";
  HGLOBAL data = ::LoadResource(nullptr, res);
  if (data == nullptr) return "";
  return std::string(static_cast<const char*>(::LockResource(data)),
                     ::SizeofResource(nullptr, res));
}

TEST(Manifest, IsTheLoadersResourceWithEverySetting) {
  const std::string manifest = ownManifest();
  ASSERT_FALSE(manifest.empty()) << "no RT_MANIFEST resource 1";
  for (
      const char* want : {
          R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>)",
          R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, System</dpiAwareness>)",
          R"(<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>)",
          R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
          R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",  // Windows 10 and 11
          R"(<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>)",  // Windows 7
      }) {
    EXPECT_NE(manifest.find(want), std::string::npos) << want;
  }
}

TEST(Manifest, IsInEffect) {
  // Narrow texts from the system are UTF-8.
  EXPECT_EQ(::GetACP(), 65001u);
  // Windows are sized for the monitor they are on. (The emulator gives per-monitor awareness for
  // the v2 setting without telling the versions apart, so only the kind is checked.)
  EXPECT_EQ(::GetAwarenessFromDpiAwarenessContext(::GetThreadDpiAwarenessContext()),
            DPI_AWARENESS_PER_MONITOR_AWARE);
}

}  // namespace
