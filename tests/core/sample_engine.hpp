#pragma once
// An engine started as the demo starts it, on the sample build with the headless back
// end, held in this thread's slot for the test; and lobby frames at 60 Hz of the
// engine clock, letting the archive readers work in between.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/clock.hpp"
#include "core/engine.hpp"
#include "core/frame.hpp"
#include "core/start.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/height_map.hpp"
#include "test_folder.hpp"
#include "test_panel.hpp"

namespace tavorin::testing {

class SampleBuildEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    build_.write(core::height_map_file_name, fixtures::height_map_file(fixtures::island_height_map(257, 500)));
    fixtures::write_sample_build_archives(build_.path());
    auto engine = core::engine_start(test_panel(), 1280, 720, build_.path().string(), R"({"gpu":"headless"})");
    ASSERT_TRUE(engine) << engine.error();
    renderer_ = engine->renderer;
    core::store_engine(std::move(*engine));
  }
  void TearDown() override { core::take_engine(); }

  // Frames until `done` holds or the engine clock passes `seconds`; whether it held.
  template <class Done>
  bool frames_until(Done done, double seconds) {
    const double give_up = engine_clock_ms() + seconds * 1000;
    while (engine_clock_ms() < give_up) {
      if (core::engine_frame(1.0 / 60, {}, {}) < 0) return false;
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  TestFolder build_;
  Shared<render::Renderer> renderer_;
};

}  // namespace tavorin::testing
