/*
 * Checks how a requested family becomes a font: a packaged path is resolved against the package
 * folder, a system family can map to a substitute, and a file that cannot be loaded leads to a
 * fallback family and one warning.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ui/text.hpp"

namespace tavorin::ui {
namespace {

// The launcher's install folder, where its build puts the packaged font.
const std::filesystem::path install_folder = TAVORIN_LAUNCHER_INSTALL_FOLDER;

TEST(TextFonts, TheGlyphsThePagesUseRenderInEveryFamily) {
  Fonts fonts{services::PackageFiles(install_folder)};
  const std::string glyphs = "\u2713 \u2022 \u265B \u25C0 \u25B6 \u221E \u00B7 \u201C \u201D";
  for (const char* family : {"Segoe UI", "Segoe MDL2 Assets", "ms-appx:///Assets/Ubuntu-Light.ttf#Ubuntu Light"}) {
    TextFormat format;
    format.family = family;
    format.size = 12.5;
    EXPECT_EQ(fonts.unknown_glyphs(format, glyphs), 0) << family;
  }
}

TEST(TextFonts, ThePackagedFontIsLoadedFromTheInstallFolder) {
  if (!std::filesystem::exists(install_folder / "Assets" / "Ubuntu-Light.ttf")) {
    GTEST_SKIP() << "the launcher's font is not installed (scripts/setup installs it)";
  }
  Fonts fonts{services::PackageFiles(install_folder)};
  TextFormat format;
  format.family = "ms-appx:///Assets/Ubuntu-Light.ttf#Ubuntu Light";
  // The resolved name is not the one written after the # in the request.
  EXPECT_EQ(fonts.resolved_family(format, "Tavorin"), "Ubuntu");
  format.family = "Segoe UI";
  EXPECT_EQ(fonts.resolved_family(format, "Tavorin"), "DejaVu Sans");
  // Substituting DejaVu Sans for Segoe UI counts as no failure, so it leaves no warning.
  EXPECT_TRUE(fonts.warnings().empty());
}

TEST(TextFonts, AMissingPackagedFontFallsBackAndSaysWhy) {
  Fonts fonts{services::PackageFiles("/nonexistent")};
  TextFormat format;
  format.family = "ms-appx:///Assets/Missing.ttf#Missing";
  EXPECT_EQ(fonts.resolved_family(format, "Tavorin"), "DejaVu Sans");
  ASSERT_EQ(fonts.warnings().size(), 1u);
  EXPECT_EQ(fonts.warnings()[0], "the font /nonexistent/Assets/Missing.ttf could not be loaded");
}

}  // namespace
}  // namespace tavorin::ui
