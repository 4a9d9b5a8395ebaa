/*
 * Checks that StockIcons is empty without an application and that, once there is one, callers on
 * several threads get the same finished set of images. The order matters: app() makes an
 * application that stays for the rest of the process, so the first test skips itself if one
 * exists.
 */
#include "platform/icons.h"

#include <atomic>
#include <thread>

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ostrel::platform {
namespace {

// The desktop's application object; made once and kept for the process.
QApplication& app() {
  // QApplication keeps references to argc and argv, so they must live as long as it does.
  static int argc = 1;
  static char name[] = "platform_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    // Has to be set before the constructor, which picks the platform plugin; a choice already made
    // in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *instance;
}

TEST(StockIcons, EmptyWithoutAnApplication) {
  if (QCoreApplication::instance() != nullptr) GTEST_SKIP() << "an application exists already";
  EXPECT_TRUE(StockIcons().empty());
}

TEST(StockIcons, ConcurrentFirstCallsShareOneRendering) {
  app();
  // Callers off the application's thread wait for it to render, so it keeps
  // serving its events meanwhile.
  std::atomic<int> done{0};
  const std::map<std::string, RGBAImage>* seen[3] = {};
  std::vector<std::jthread> callers;
  for (auto& s : seen) {
    callers.emplace_back([&s, &done] {
      s = &StockIcons();
      ++done;
    });
  }
  while (done.load() < 3) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Destroying the jthreads joins them.
  callers.clear();
  const auto& icons = StockIcons();
  // Equal addresses show that every caller got the same map, not an equal copy.
  for (auto* s : seen) EXPECT_EQ(s, &icons);

  std::vector<std::string> keys;
  for (const auto& [key, img] : icons) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("drive", "file", "folder"));
  for (const auto& [key, img] : icons) {
    EXPECT_EQ(img.width, 48);
    EXPECT_EQ(img.height, 48);
    // Four bytes a pixel, 9216 in all, with alpha as the fourth; the loop below relies on this
    // size.
    ASSERT_EQ(img.pixels.size(), 48u * 48u * 4u);
    bool drawn = false;
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
      const uint8_t a = img.pixels[i + 3];
      drawn = drawn || a != 0;
      // Premultiplied: no colour above its alpha.
      ASSERT_LE(img.pixels[i], a) << key;
      ASSERT_LE(img.pixels[i + 1], a) << key;
      ASSERT_LE(img.pixels[i + 2], a) << key;
    }
    EXPECT_TRUE(drawn) << key;
  }
}

}  // namespace
}  // namespace ostrel::platform
