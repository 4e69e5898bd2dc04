// The lobby of the sample build in the engine's own frame loop: the player's character
// on its lit pad, and the map's three figures streamed, baked and drawn, walking,
// turning, hiding and changing animation as the lobby clock runs.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "characters/sequence_playback.hpp"
#include "core/frame.hpp"
#include "lobby/lobby.hpp"
#include "sample_engine.hpp"

using namespace tavorin;
using namespace tavorin::core;

namespace {

constexpr double lobby_step = 1.0 / 60;

class LobbyFigures : public tavorin::testing::SampleBuildEngine {
 protected:
  void frame() { ASSERT_GE(engine_frame(lobby_step, {}, {}), 0); }

  // Frames until the sequence's time reaches `from` (within one loop).
  void frames_to_sequence_time(float from) {
    for (int i = 0; i < 8 * 60 + 2 && !(sequence_time() >= from && sequence_time() < from + 0.05f); ++i) frame();
    ASSERT_NEAR(sequence_time(), from, 0.05f);
  }

  float sequence_time() {
    auto r = renderer_.borrow();
    auto s = r->streamer->borrow();
    return characters::sequence_time(*s->state.lobby_sequence, r->lobby_clock).value_or(-1);
  }

  // Each figure as the frame drew it: where the sequence puts it, its animation, its
  // baked frame, and whether the actor slot draws its mesh.
  struct Figure {
    characters::SequenceVector position{};
    characters::SequenceBasis basis{};
    std::string animation;
    uint32_t frame = 0;
    bool drawn = false;
  };
  std::map<std::string, Figure> figures() {
    std::map<std::string, Figure> out;
    auto r = renderer_.borrow();
    auto s = r->streamer->borrow();
    const characters::LobbySequence& sequence = *s->state.lobby_sequence;
    std::set<int32_t> drawn;
    for (const DrawBatch& batch : r->scene.actors.batches) drawn.insert(batch.mesh_id);
    const float t = *characters::sequence_time(sequence, r->lobby_clock);
    for (const auto& state : characters::sequence_animations_at({sequence, &s->state.character_assets}, t)) {
      Figure& figure = out[std::string(state.name)];
      figure.position = state.position;
      figure.basis = state.basis;
      figure.animation = state.animation;
      if (auto cached = sequence.pose_cache.find(std::string(state.key)); cached != sequence.pose_cache.end()) {
        figure.frame = cached->second.frame;
      }
      if (auto id = s->state.mesh_index.find(state.key); id != s->state.mesh_index.end()) {
        figure.drawn = state.visible && drawn.contains(int32_t(id->second));
      }
    }
    return out;
  }

  bool mesh_drawn(std::string_view key) {
    auto r = renderer_.borrow();
    auto s = r->streamer->borrow();
    auto id = s->state.mesh_index.find(key);
    if (id == s->state.mesh_index.end()) return false;
    for (const DrawBatch& batch : r->scene.actors.batches) {
      if (batch.mesh_id == int32_t(id->second)) return true;
    }
    return false;
  }

};

TEST_F(LobbyFigures, WalkTurnHideAndDanceInTheFrameLoop) {
  // Everything the figures are drawn from streams in, and the walker is drawn.
  ASSERT_TRUE(frames_until(
      [&] {
        auto r = renderer_.borrow();
        auto s = r->streamer->borrow();
        if (!s->state.lobby_sequence) return false;
        auto drawn = figures();
        return drawn.size() == 3 && drawn["Ghoul_Walker"].drawn;
      },
      120))
      << "the lobby figures were not drawn";
  // The player stands on the lit first pad beside them.
  EXPECT_TRUE(mesh_drawn(std::string(lobby::pad_mesh)));
  EXPECT_TRUE(mesh_drawn("pose/5/0/body"));
  EXPECT_TRUE(mesh_drawn("pose/5/0/head"));

  frames_to_sequence_time(0.5f);
  auto early = figures();
  for (const auto& [name, figure] : early) EXPECT_TRUE(figure.drawn) << name;
  // 1.9 s on (not a whole number of the 0.4 s jog loops), the walker has crossed a good
  // part of the lobby, jogging.
  for (int i = 0; i < 114; ++i) frame();
  auto later = figures();
  for (const auto& [name, figure] : later) EXPECT_TRUE(figure.drawn) << name;
  EXPECT_LT(later["Ghoul_Walker"].position[0], early["Ghoul_Walker"].position[0] - 300);
  EXPECT_NE(later["Ghoul_Walker"].frame, early["Ghoul_Walker"].frame);
  EXPECT_NE(later["Ghoul_Lurker"].position, early["Ghoul_Lurker"].position);
  EXPECT_NE(later["Ghoul_Dancer"].basis, early["Ghoul_Dancer"].basis);

  // From 3 s to 5 s the lurker hides; the walker turns round at the far end.
  frames_to_sequence_time(4);
  auto hidden = figures();
  EXPECT_FALSE(mesh_drawn("lobby-sequence/ghoul_lurker"));
  EXPECT_TRUE(hidden["Ghoul_Walker"].drawn);
  EXPECT_GT(hidden["Ghoul_Walker"].basis[0][0], 0.9f);  // half-way round: facing the camera
  EXPECT_GT(early["Ghoul_Walker"].basis[0][1], 0.99f);   // walking along -x

  // From 5 s the dancer dances and the lurker idles in sight again.
  frames_to_sequence_time(5.5f);
  auto dancing = figures();
  EXPECT_TRUE(dancing["Ghoul_Lurker"].drawn);
  EXPECT_EQ(dancing["Ghoul_Dancer"].animation, "/game/animation/game/mainplayer/emotes/dancemoves");
  EXPECT_EQ(dancing["Ghoul_Lurker"].animation, "/game/animation/game/mainplayer/poses/medium/male/m_nowep_relaxed");
  EXPECT_TRUE(dancing["Ghoul_Dancer"].drawn);
}

}  // namespace
