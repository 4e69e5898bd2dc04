// The frame's streaming drive against a fake loader whose "readers" are the test
// itself: requests in flight and their limit, error replies, readers that have ended,
// the first-mesh and settled times, the camera test and when the world lists are
// rebuilt.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/remote.hpp"
#include "common/channel.hpp"
#include "common/clock.hpp"
#include "core/facade.hpp"
#include "core/frame_stream.hpp"
#include "fixtures/adapter_profiles.hpp"
#include "gpu/headless.hpp"
#include "render/instances.hpp"
#include "stream/planning.hpp"
#include "stream/request_paths.hpp"
#include "test_folder.hpp"

using namespace tavorin;
using namespace tavorin::core;

namespace {

// A streamer whose loader's other ends the test holds: it sees every request sent and
// answers with replies of its own.
struct Streaming {
  // Put together by hand rather than started: it has the device, the queue, the two world slots
  // and a surface size, which is what these tests need.
  render::Renderer r;
  // The readers' end of the request channel. Assigning an empty receiver to it stands for readers
  // that have ended.
  Receiver<archive::LoadRequest> asked;
  Sender<archive::ReplyMessage> answers;

  // `lobby`: lobby streaming with nothing of the lobby listed, so nothing is planned.
  // Otherwise the 35 world levels wait to be asked for.
  explicit Streaming(bool lobby) {
    r.device = fixtures::device_of(fixtures::fallback_adapter());
    r.queue = r.device.queue();
    r.scene.world = render::create_instance_slot(r.device, "world instances").value();
    r.scene.shadow_world = render::create_instance_slot(r.device, "shadow world instances").value();
    // 1600 x 900 gives the 16:9 aspect ratio that the world list test expects in the streamed
    // view.
    r.surface_config.width = 1600;
    r.surface_config.height = 900;
    // The loader gets the sending end of the requests and the receiving end of the replies. The
    // fixture keeps the opposite ends, which puts the test in the readers' place.
    auto [request_sender, request_receiver] = make_channel<archive::LoadRequest>();
    auto [reply_sender, reply_receiver] = make_channel<archive::ReplyMessage>();
    asked = std::move(request_receiver);
    answers = std::move(reply_sender);
    stream::WorldStreamer streamer;
    streamer.state = stream::new_world_streamer(uint64_t(1) << 30, 20000);
    stream::set_lobby_streaming(streamer.state, lobby);
    streamer.loader = Shared<archive::PackageLoader>::make(std::move(request_sender), std::move(reply_receiver),
                                                           "1.8.1", nullptr);
    r.streamer = Shared<stream::WorldStreamer>::make(std::move(streamer));
  }

  // A mutable borrow that lasts as long as the returned value. Used inline it ends with the
  // statement; the tests keep one in a local only after their last drive, since a drive works on
  // the same streamer.
  auto streamer() { return r.streamer->borrow_mut(); }

  // A failed reply counted as 10 fetched bytes. It is queued in the channel and takes effect at
  // the next drive.
  void answer_error(const std::string& path, const std::string& text) {
    archive::LoadReply reply{archive::LoadRequest{path, 0, 0, archive::load_mesh}, fail(text), {}};
    answers.send(archive::ReplyMessage{std::move(reply), 10});
  }
  // A reply that succeeded but holds no package: it lowers the requests in flight without adding
  // an error text or any fetched bytes.
  void answer_absent(const std::string& path) {
    archive::LoadReply reply{archive::LoadRequest{path, 0, 0, archive::load_mesh}, std::optional<archive::Package>(),
                             {}};
    answers.send(archive::ReplyMessage{std::move(reply), 0});
  }
  // Takes what has been sent so far and does not wait for more, so it belongs after the drive
  // whose requests are wanted.
  std::vector<archive::LoadRequest> sent() {
    auto taken = asked.try_recv_all();
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
  }
  // Calls the drive directly, so the limit of ten drives a second in advance_streaming does not
  // apply.
  void drive() { drive_streaming(r, engine_clock_ms()); }
};

stream::UploadMeshJob small_mesh(int32_t id) {
  stream::UploadMeshJob job;
  job.mesh_id = id;
  job.vertex_bytes.assign(72, 1);
  job.indices = {0, 1, 2};
  return job;
}

// New requests fill the gap up to 24. The 30 case starts above the limit, where an unsigned 24 -
// 30 would wrap to a huge number; it has to plan none.
TEST(StreamDrive, PlansOnlyUpToTwentyFourInFlight) {
  struct Case {
    uint64_t in_flight;
    uint64_t planned;
  };
  for (const Case& c : {Case{0, 24}, Case{20, 4}, Case{23, 1}, Case{24, 0}, Case{30, 0}}) {
    // A fresh streamer for each case has 35 levels waiting, more than 24, so the limit decides the
    // count and not the supply.
    Streaming f(false);
    // Only the counter is set. No such requests exist, so `sent` holds just those of this drive.
    f.streamer()->in_flight = c.in_flight;
    f.drive();
    const auto sent = f.sent();
    EXPECT_EQ(sent.size(), c.planned) << c.in_flight;
    EXPECT_EQ(f.streamer()->in_flight, c.in_flight + c.planned) << c.in_flight;
    // A set drops repeated paths, so equal sizes mean that no path was requested twice.
    std::set<std::string> paths;
    for (const auto& request : sent) paths.insert(request.path);
    EXPECT_EQ(paths.size(), sent.size()) << "each asked for once";
  }
}

TEST(StreamDrive, ErrorRepliesLowerInFlightAndKeepTwentyTexts) {
  Streaming f(true);
  // Matches the 22 replies below, 21 errors and one absent package, so the count ends at exactly
  // 0.
  f.streamer()->in_flight = 22;
  for (int i = 0; i < 21; ++i) f.answer_error("/game/m" + std::to_string(i), "error " + std::to_string(i));
  f.answer_absent("/game/absent");
  f.drive();
  auto s = f.streamer();
  EXPECT_EQ(s->in_flight, 0u);
  ASSERT_EQ(s->errors.size(), 20u);
  EXPECT_EQ(s->errors.front(), "error 0");
  // The list keeps the first twenty texts rather than the latest, so the earliest cause of a run
  // of failures remains readable.
  EXPECT_EQ(s->errors.back(), "error 19") << "the 21st text is dropped";
  EXPECT_EQ(s->loader.borrow()->replies_taken, 22u);
  // 21 error replies of 10 bytes each; the absent package adds 0.
  EXPECT_EQ(s->loader.borrow()->fetched_bytes, 210u);
}

// Three replies arrive for one counted request. The counter is unsigned: going below zero would
// make it enormous and stop all further planning.
TEST(StreamDrive, InFlightNeverGoesBelowZero) {
  Streaming f(true);
  f.streamer()->in_flight = 1;
  f.answer_absent("/game/a");
  f.answer_absent("/game/b");
  f.answer_absent("/game/c");
  f.drive();
  EXPECT_EQ(f.streamer()->in_flight, 0u);
}

// A request that cannot be sent still has to produce a reply. Without one the count would stay at
// 24, the remaining levels would never be asked for and streaming would not settle.
TEST(StreamDrive, WithEveryReaderEndedTheFailuresStillComeBackAndStreamingSettles) {
  Streaming f(false);
  f.asked = {};  // the readers are gone: nothing will ever take a request
  uint64_t most_in_flight = 0;
  // The bound of 200 drives turns a streamer that never settles into a failed assertion instead of
  // an endless loop.
  for (int drive = 0; drive < 200 && !f.streamer()->settled_ms; ++drive) {
    f.drive();
    most_in_flight = std::max(most_in_flight, f.streamer()->in_flight);
  }
  auto s = f.streamer();
  EXPECT_EQ(most_in_flight, 24u);
  ASSERT_TRUE(s->settled_ms.has_value());
  EXPECT_EQ(s->in_flight, 0u);
  // More than twenty of the 35 levels fail, so the list of texts is full.
  ASSERT_EQ(s->errors.size(), 20u);
  EXPECT_NE(s->errors.front().find("no pak reader is running"), std::string::npos) << s->errors.front();
}

TEST(StreamDrive, SettlesOnlyWithNothingInFlightPlannedOrQueued) {
  Streaming f(true);
  // Placed straight into the GPU queue. A drive does not run these jobs, so this one is still
  // there afterwards.
  f.streamer()->jobs.push_back(small_mesh(1));
  f.drive();
  EXPECT_FALSE(f.streamer()->settled_ms) << "GPU jobs are still queued";
  f.streamer()->jobs.clear();
  f.streamer()->in_flight = 1;
  f.drive();
  EXPECT_FALSE(f.streamer()->settled_ms) << "a request is still out";
  // The last reply arrives: the same drive records the time.
  f.answer_absent("/game/last");
  // Taken just before the drive, so the recorded time must come from this drive and not from an
  // earlier one.
  const double before = engine_clock_ms();
  f.drive();
  ASSERT_TRUE(f.streamer()->settled_ms.has_value());
  const double settled = *f.streamer()->settled_ms;
  EXPECT_GE(settled, before);
  // Recorded once for the streamer's life.
  f.drive();
  EXPECT_EQ(*f.streamer()->settled_ms, settled);

  // World streaming with no reply and no GPU job waiting: the requests this very drive sends are
  // what keeps it from settling.
  Streaming planning(false);
  planning.drive();
  EXPECT_FALSE(planning.streamer()->settled_ms) << "this drive planned requests";
}

// The times are chosen by hand so that the recorded one can be compared exactly. Two things must
// coincide in a drive: a reply was taken, and an upload was among the jobs it moved from
// pending_jobs to the queue.
TEST(StreamDrive, TheFirstMeshTimeComesWithTheRepliesThatQueueAnUpload) {
  Streaming f(true);
  // Pending jobs without a reply reach the queue but do not count as the first mesh.
  f.streamer()->state.pending_jobs.push_back(small_mesh(1));
  drive_streaming(f.r, 1000);
  EXPECT_EQ(f.streamer()->jobs.size(), 1u);
  EXPECT_FALSE(f.streamer()->first_mesh_ms);
  f.streamer()->jobs.clear();

  // A reply whose application leaves a material job only.
  f.answer_absent("/game/a");
  f.streamer()->state.pending_jobs.push_back(stream::DropMaterialJob{3});
  drive_streaming(f.r, 2000);
  EXPECT_FALSE(f.streamer()->first_mesh_ms);

  f.answer_absent("/game/b");
  f.streamer()->state.pending_jobs.push_back(stream::DropMaterialJob{4});
  f.streamer()->state.pending_jobs.push_back(small_mesh(2));
  drive_streaming(f.r, 3000);
  EXPECT_EQ(f.streamer()->first_mesh_ms, 3000.0);
  EXPECT_TRUE(f.streamer()->state.pending_jobs.empty());
  // The queue keeps the order the jobs were made in.
  ASSERT_EQ(f.streamer()->jobs.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<stream::DropMaterialJob>(f.streamer()->jobs[0]));
  EXPECT_TRUE(std::holds_alternative<stream::UploadMeshJob>(f.streamer()->jobs[2]));

  f.answer_absent("/game/c");
  f.streamer()->state.pending_jobs.push_back(small_mesh(3));
  drive_streaming(f.r, 4000);
  EXPECT_EQ(f.streamer()->first_mesh_ms, 3000.0) << "recorded once";
}

TEST(StreamDrive, HandsTheRenderersOwnBytesToTheBudget) {
  Streaming f(true);
  f.r.post.width = 64;
  f.r.post.height = 32;
  f.drive();
  // Estimated again after the drive. The drive stores the same figure in two places, the
  // streamer's state and the renderer, and the two must agree.
  const uint64_t own = render::estimate_gpu_bytes(f.r);
  EXPECT_GT(own, 0u);
  EXPECT_EQ(f.streamer()->state.fixed_bytes, own);
  EXPECT_EQ(f.r.terrain_bytes, own);
}

TEST(StreamDrive, RunsAtMostTenTimesASecond) {
  Streaming f(true);
  // One request and its waiting reply serve as the probe: the count falls to 0 only if a drive
  // really took place.
  f.streamer()->in_flight = 1;
  f.answer_absent("/game/a");
  f.r.drive_ms = engine_clock_ms();
  advance_streaming(f.r);
  EXPECT_EQ(f.streamer()->in_flight, 1u) << "driven less than 100 ms ago";
  f.r.drive_ms = engine_clock_ms() - 101;
  advance_streaming(f.r);
  EXPECT_EQ(f.streamer()->in_flight, 0u);
}

TEST(CameraMoved, SmallMovesAndTurnsAreNotMoves) {
  const ViewCamera base{1000, 2000, 300, 30, -10, 70, 10};
  // The view the lists were last built for: the base camera at 16:9.
  const render::Renderer::StreamedView streamed{base, 16.0f / 9};
  struct Case {
    const char* label;
    // Offsets added to the base camera, except `aspect`, which is the new ratio itself.
    float dx, dy, dz, dyaw, dpitch, dfov, aspect;
    bool moved;
  };
  const Case cases[] = {
      {"still", 0, 0, 0, 0, 0, 0, 16.0f / 9, false},
      {"60 units and half a degree", 60, 0, 0, 0.5f, 0, 0, 16.0f / 9, false},
      {"60 units up and half a degree of pitch", 0, 0, 60, 0, 0.5f, 0, 16.0f / 9, false},
      {"65 units", 0, 65, 0, 0, 0, 0, 16.0f / 9, true},
      {"turned 1.1 degrees", 0, 0, 0, 1.1f, 0, 0, 16.0f / 9, true},
      {"pitched 1.1 degrees", 0, 0, 0, 0, -1.1f, 0, 16.0f / 9, true},
      {"zoomed 0.02 degrees", 0, 0, 0, 0, 0, 0.02f, 16.0f / 9, true},
      {"zoomed 0.005 degrees", 0, 0, 0, 0, 0, 0.005f, 16.0f / 9, false},
      {"another aspect ratio", 0, 0, 0, 0, 0, 0, 4.0f / 3, true},
  };
  // The cases bracket the tolerances: 60 units pass and 65 do not, half a degree passes and 1.1
  // does not in either direction, and for the field of view 0.005 passes and 0.02 does not.
  for (const Case& c : cases) {
    ViewCamera camera = base;
    camera.x += c.dx;
    camera.y += c.dy;
    camera.z += c.dz;
    camera.yaw += c.dyaw;
    camera.pitch += c.dpitch;
    camera.fov += c.dfov;
    EXPECT_EQ(camera_moved(streamed, camera, c.aspect), c.moved) << c.label;
  }
  EXPECT_TRUE(camera_moved(std::nullopt, base, 1)) << "no list built yet";
}

TEST(WorldLists, RebuiltOnChangeElseOnTheTimer) {
  Streaming f(true);
  f.r.camera = {100, 200, 300, 0, 0, 70, 10};
  advance_streaming(f.r);
  ASSERT_TRUE(f.r.lists_ms && f.r.streamed_view);
  EXPECT_FLOAT_EQ(f.r.streamed_view->aspect, 16.0f / 9);
  EXPECT_EQ(f.streamer()->state.camera, (stream::Position{100, 200, 300})) << "the first step counts as a move";

  // Tells whether one step rebuilt the lists. The last rebuild is set 50 ms back: recent enough
  // for the timer to stay quiet, yet different from the present, so a new time stamp is visible.
  auto rebuilt = [&f](auto change) {
    f.r.lists_ms = engine_clock_ms() - 50;
    const double before = *f.r.lists_ms;
    change();
    advance_streaming(f.r);
    return *f.r.lists_ms != before;
  };
  EXPECT_FALSE(rebuilt([] {}));
  // The camera really has moved to x = 160, but within the tolerance, so the streamer goes on
  // measuring from 100.
  EXPECT_FALSE(rebuilt([&f] {
    f.r.camera.x += 60;
    f.r.camera.yaw += 0.5f;
  }));
  EXPECT_EQ(f.streamer()->state.camera, (stream::Position{100, 200, 300})) << "no move, no new distances";
  // 1200 x 900 is 4:3 instead of 16:9.
  EXPECT_TRUE(rebuilt([&f] { f.r.surface_config.width = 1200; })) << "the aspect ratio changed";
  EXPECT_TRUE(rebuilt([&f] { f.r.camera.z += 70; }));
  // The x of 160 includes the 60 units that were too small to count on their own.
  EXPECT_EQ(f.streamer()->state.camera, (stream::Position{160, 200, 370}));
  EXPECT_TRUE(rebuilt([&f] { f.streamer()->state.pending_jobs.push_back(stream::DropMeshJob{5}); }))
      << "a GPU job ran";
  EXPECT_TRUE(f.streamer()->jobs.empty());
  // Nothing changed, but the last rebuild is over a sixth of a second old.
  f.r.lists_ms = engine_clock_ms() - 170;
  const double old = *f.r.lists_ms;
  advance_streaming(f.r);
  EXPECT_NE(*f.r.lists_ms, old);
}

TEST(WorldLists, ACameraThatIsNotANumberKeepsTheStreamedPosition) {
  Streaming f(true);
  f.r.camera = {5, 6, 7, 0, 0, 70, 10};
  advance_streaming(f.r);
  f.r.camera.x = std::numeric_limits<float>::quiet_NaN();
  // The changed field of view makes this step count as a move. Otherwise the position would stay
  // simply because nothing had moved.
  f.r.camera.fov = 80;  // moved
  advance_streaming(f.r);
  EXPECT_EQ(f.streamer()->state.camera, (stream::Position{5, 6, 7}));
}

TEST(StreamDrive, TheLobbyStreamsThroughTheArchiveReadersUntilItSettles) {
  tavorin::testing::TestFolder build;
  fixtures::write_sample_build_archives(build.path());
  auto loader = archive::mount_build_paks(build.path().string(), "1.8.1", stream::reader_services());
  ASSERT_TRUE(loader) << loader.error();
  auto renderer = Shared<render::Renderer>::make();
  {
    // Borrowed within a block, so the borrow has ended before set_up_world receives the same
    // renderer.
    auto r = renderer.borrow_mut();
    r->device = fixtures::device_of(fixtures::full_adapter());
    r->queue = r->device.queue();
    r->surface_config.width = 1280;
    r->surface_config.height = 720;
  }
  // The world as engine start sets it up: the lobby map and what the lobby shows.
  ASSERT_TRUE(set_up_world(renderer, *loader, 1024, 20000));
  auto r = renderer.borrow_mut();
  r->camera = {-10, 425992.5f, 90.45f, -90, 0, 32.642063f, 2};
  uint64_t most_in_flight = 0;
  // Real readers take real time, so the loop is bounded by a minute rather than by a number of
  // rounds.
  const double give_up = engine_clock_ms() + 60000;
  while (!r->streamer->borrow()->settled_ms && engine_clock_ms() < give_up) {
    r->drive_ms.reset();  // drive every round; the readers work meanwhile
    advance_streaming(*r);
    // The highest count seen after any round; it shows that requests did go out and that the limit
    // held throughout.
    most_in_flight = std::max(most_in_flight, r->streamer->borrow()->in_flight);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto s = r->streamer->borrow();
  ASSERT_TRUE(s->settled_ms.has_value()) << s->in_flight << " still in flight";
  EXPECT_GT(most_in_flight, 0u);
  EXPECT_LE(most_in_flight, max_requests_in_flight);
  EXPECT_EQ(s->in_flight, 0u);
  EXPECT_TRUE(s->jobs.empty());
  EXPECT_GT(s->loader.borrow()->replies_taken, 0u);
  EXPECT_GE(*s->settled_ms, s->started_ms);
  // The time is missing if the lobby queued no mesh upload. If there is one, it cannot be later
  // than the settling.
  if (s->first_mesh_ms) {
    EXPECT_LE(*s->first_mesh_ms, *s->settled_ms);
  }
}

}  // namespace
