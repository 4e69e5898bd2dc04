#pragma once
// The match protocol: the messages the client sends to a match server, the messages it
// receives, and the records those carry. Every message is one JSON object tagged by the
// key "t". The offline match builds the same server messages in memory, so both kinds
// of match apply one event vocabulary.
//
// Positions in messages are body centres (90 units above the feet) in world units,
// x and y across the ground, z up.
//
// What a server writes for the player to read (names, reasons, what a toast says) is
// kept cleaned and cut (`clean_server_texts`) from the moment it is received.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/short_text.hpp"
#include "common/vec3.hpp"
#include "base/result.hpp"

namespace tavorin::protocol {

inline constexpr std::uint32_t protocol_version = 2;

// The most an actor's name may hold, in bytes. Names are shown on the HUD and in the
// kill feed; account names have at most 24 characters (96 bytes of UTF-8) and the
// server's bot names fewer, so 128 bytes cuts no real name, and a state that sends more
// has the rest of the name dropped at a character boundary.
inline constexpr std::size_t actor_name_max_bytes = 128;
// The most any other text of the server's that the client keeps may hold, in bytes: an
// error's reason, what a toast says, the match id, a close reason, and the connection's
// own texts about what the server sent. The server's real texts are a line or two, so
// 512 bytes cuts none of them; one that sends megabytes has the rest dropped at a
// character boundary, and the HUD's answers stay small.
inline constexpr std::size_t server_text_max_bytes = 512;

using Vec2 = std::array<float, 2>;
using tavorin::Vec3;

// Enumerations keep their declaration order as their code.
enum class ActorKind : std::uint8_t { player, bot };
enum class ItemKind : std::uint8_t { chest, ammo_box, pickup };
enum class TeamMode : std::uint8_t { solo, duo, squad };
enum class EliminationCause : std::uint8_t { player, bot, storm, fall };

struct Actor {
  std::uint32_t id = 0;
  std::uint32_t team = 0;
  ActorKind kind = ActorKind::player;
  std::string name;
  Vec3 pos{};
  float yaw = 0;  // degrees
  float health = 0;
  float shield = 0;
  bool alive = false;
  std::uint8_t pose = 0;
  std::optional<float> emote_started_at;
  // Ids, held inline when short (see ShortText): snapshots carry them for every actor.
  std::optional<ShortText> outfit;
  std::optional<ShortText> pickaxe;
  std::optional<ShortText> glider;
  std::optional<ShortText> held;
  friend bool operator==(const Actor&, const Actor&) = default;
};

// A place in a list of actors, for the list builders that step over one and yield the
// actors they want one at a time.
struct ActorCursor {
  std::span<const Actor> actors;
  std::size_t next = 0;
};

struct StormView {
  Vec2 center{};
  float radius = 0;
  Vec2 next_center{};
  float next_radius = 0;
  std::uint32_t phase = 0;
  bool shrinking = false;
  float ends_in = 0;
  float damage = 0;
  friend bool operator==(const StormView&, const StormView&) = default;
};

struct Item {
  std::uint32_t id = 0;
  ItemKind kind = ItemKind::chest;
  Vec3 pos{};
  std::string asset;
  std::uint32_t count = 0;
  bool opened = false;
  friend bool operator==(const Item&, const Item&) = default;
};

struct BuildView {
  std::uint32_t id = 0;
  std::uint32_t owner = 0;
  std::array<std::int32_t, 3> cell{};  // grid x, y and level
  std::uint8_t piece = 0;
  std::uint8_t edge = 0;
  std::uint8_t material = 0;
  std::uint8_t turn = 0;
  float health = 0;
  float elevation = 0;
  std::uint16_t edit_mask = 0;
  friend bool operator==(const BuildView&, const BuildView&) = default;
};

struct BusView {
  Vec3 from{};
  Vec3 to{};
  double depart_at = 0;
  double duration = 0;
  double drop_from = 0;
  double drop_until = 0;
  friend bool operator==(const BusView&, const BusView&) = default;
};

struct SlotView {
  std::string weapon;
  std::uint32_t loaded = 0;
  friend bool operator==(const SlotView&, const SlotView&) = default;
};

struct InventoryView {
  std::vector<std::optional<SlotView>> slots;  // none: an empty slot
  std::array<std::uint32_t, 3> ammo{};         // by ammunition type
  float using_remaining = 0;
  float using_duration = 0;
  std::optional<std::uint32_t> selected;
  friend bool operator==(const InventoryView&, const InventoryView&) = default;
};

struct CheatsView {
  bool fly = false;
  bool noclip = false;
  bool god = false;
  bool ammo = false;
  bool aimbot = false;
  friend bool operator==(const CheatsView&, const CheatsView&) = default;
};

// A damaged world prop, known by its mesh and its 3x4 placement (three basis vectors,
// then the translation).
struct PropState {
  std::string mesh;
  std::array<float, 12> at{};
  float damage = 0;
  friend bool operator==(const PropState&, const PropState&) = default;
};

struct ServerMessage {
  struct Props {
    std::vector<PropState> props;
    friend bool operator==(const Props&, const Props&) = default;
  };
  struct Welcome {
    std::uint32_t protocol = 0;
    std::uint32_t you = 0;
    std::string match_id;
    std::uint32_t tick_ms = 0;
    Vec3 spawn{};
    double time = 0;
    std::optional<BusView> bus;
    bool admin = false;
    std::uint32_t team = 0;
    TeamMode mode = TeamMode::solo;
    friend bool operator==(const Welcome&, const Welcome&) = default;
  };
  struct State {
    std::uint64_t tick = 0;
    double time = 0;
    std::vector<Actor> actors;
    std::optional<StormView> storm;
    std::uint32_t players_left = 0;
    friend bool operator==(const State&, const State&) = default;
  };
  struct Items {
    std::vector<Item> items;
    friend bool operator==(const Items&, const Items&) = default;
  };
  struct ItemsChanged {
    std::vector<Item> items;
    friend bool operator==(const ItemsChanged&, const ItemsChanged&) = default;
  };
  struct Builds {
    std::vector<BuildView> pieces;
    std::uint32_t materials_for = 0;
    std::array<std::uint32_t, 3> materials{};  // by material code
    friend bool operator==(const Builds&, const Builds&) = default;
  };
  struct Eliminated {
    std::uint32_t victim = 0;
    std::optional<std::uint32_t> by;
    EliminationCause cause = EliminationCause::player;
    friend bool operator==(const Eliminated&, const Eliminated&) = default;
  };
  struct End {
    std::optional<std::uint32_t> winner;
    std::optional<std::uint32_t> winner_team;
    friend bool operator==(const End&, const End&) = default;
  };
  struct Error {
    std::string reason;
    friend bool operator==(const Error&, const Error&) = default;
  };
  struct Inventory {
    InventoryView inventory;
    std::vector<std::string> got;
    friend bool operator==(const Inventory&, const Inventory&) = default;
  };
  struct Hit {
    std::uint32_t target = 0;
    float damage = 0;
    bool eliminated = false;
    friend bool operator==(const Hit&, const Hit&) = default;
  };
  struct Teleport {
    Vec3 pos{};
    friend bool operator==(const Teleport&, const Teleport&) = default;
  };
  struct Cheats {
    CheatsView cheats;
    std::string said;
    friend bool operator==(const Cheats&, const Cheats&) = default;
  };

  // The alternative's index is the message's code.
  using Body = std::variant<Props, Welcome, State, Items, ItemsChanged, Builds, Eliminated, End,
                            Error, Inventory, Hit, Teleport, Cheats>;
  Body body;
  // Set by the reader when any float of the message came out as NaN or an infinity (a
  // 32-bit number beyond the float range reads as infinite). The match code then leaves
  // out what holds such a number (an actor, an item, a field) and applies the rest.
  bool non_finite = false;

  friend bool operator==(const ServerMessage&, const ServerMessage&) = default;
};

struct ClientMessage {
  struct ChatJoin {
    std::uint32_t protocol = protocol_version;
    std::string token;
  };
  struct ChatSend {
    std::string text;
  };
  struct Join {
    std::uint32_t protocol = protocol_version;
    std::string token;
    std::string name;
    std::string build;
    TeamMode mode = TeamMode::solo;
    bool fill = false;
    bool animation_frames = false;  // written only when true
    bool world_props = false;       // written only when true
  };
  struct Move {
    std::uint32_t seq = 0;
    Vec3 pos{};
    float yaw = 0;
    float pitch = 0;
    std::uint8_t pose = 0;
  };
  struct Fire {
    std::uint32_t seq = 0;
    std::uint32_t slot = 0;
    Vec3 origin{};
    Vec3 dir{};
  };
  struct Select {
    std::uint32_t slot = 0;
  };
  struct InventorySwap {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
  };
  struct InventoryDrop {
    std::uint32_t slot = 0;
  };
  struct Interact {
    std::uint32_t item = 0;
  };
  struct Reload {
    std::uint32_t slot = 0;
  };
  struct Emote {
    bool playing = false;
  };
  struct PlayEmote {
    std::uint8_t pose = 0;
  };
  struct BuildPlace {
    std::array<std::int32_t, 3> cell{};
    std::uint8_t piece = 0;
    std::uint8_t edge = 0;
    std::uint8_t material = 0;
    std::uint8_t turn = 0;
  };
  struct BuildDamage {
    std::uint32_t id = 0;
    float amount = 0;
  };
  struct BuildEdit {
    std::uint32_t id = 0;
    std::uint16_t mask = 0;
  };
  struct Admin {
    std::string command;
  };
  struct Leave {};

  using Body = std::variant<ChatJoin, ChatSend, Join, Move, Fire, Select, InventorySwap,
                            InventoryDrop, Interact, Reload, Emote, PlayEmote, BuildPlace,
                            BuildDamage, BuildEdit, Admin, Leave>;
  Body body;
};

// The "t" texts, by code.
std::string_view server_message_tag(const ServerMessage& message);
std::string_view client_message_tag(const ClientMessage& message);
// "solo", "duo", and "squad" for every other code.
std::string_view team_mode_text(TeamMode mode);

// The message as one compact JSON object: "t" first, then the fields in declaration
// order; floats in their shortest 32-bit form with ".0" kept, null when not finite.
std::string serialize_client_message(const ClientMessage& message);

// Reads one message from the start of the text (what follows the value is not looked
// at); only whitespace may come before it. Fails with the JSON reader's text: a syntax
// error with its line and column, or the first record-rule failure ("missing field
// `reason`", ...).
Result<ServerMessage> deserialize_server_message(std::string_view text);

namespace detail {
// The slower of the two ways behind `deserialize_server_message`, which reads the usual
// messages straight from the text: through a JSON value, which reads every text and
// gives every failure text. Tests hold the two ways against each other with it.
Result<ServerMessage> read_server_message_value(std::string_view text);
}  // namespace detail

// What the network thread makes of one received text: the message, which only
// whitespace may follow, with its texts cleaned as `clean_server_texts` does; failures
// read "unreadable match message: {}".
Result<ServerMessage> parse_server_message(std::string_view text);

// Makes the texts of a received message that the client keeps to show fit for it
// (clean_outside_text: control and format characters dropped, cut at a character
// boundary): actor names to `actor_name_max_bytes`; the match id, an error's reason,
// what the inventory got and what the cheats message said to `server_text_max_bytes`.
// Ids (outfits, items, meshes, weapons) are only looked up, never shown, and stay as
// they came.
void clean_server_texts(ServerMessage& message);
// Any other text about the server that the client keeps (a close reason, the
// connection's error text), cleaned the same way to `server_text_max_bytes`.
std::string clean_server_text(std::string_view text);

// Whether any float of the message is NaN or infinite.
bool has_non_finite(const ServerMessage& message);

// Whether every float of the record is finite.
bool all_finite(const Vec3& v);
bool all_finite(const Actor& record);
bool all_finite(const StormView& record);
bool all_finite(const Item& record);
bool all_finite(const BuildView& record);
bool all_finite(const BusView& record);
bool all_finite(const SlotView& record);
bool all_finite(const InventoryView& record);
bool all_finite(const CheatsView& record);
bool all_finite(const PropState& record);

// Whether every place the record gives lies within the island's reach: an actor's or an
// item's position, the storm's two centres, the bus route's two ends. A place the
// server sends beyond it is left out like a number that is not finite.
bool within_reach(const Vec3& place);
bool within_reach(const Actor& record);
bool within_reach(const Item& record);
bool within_reach(const StormView& record);
bool within_reach(const BusView& record);

// Readers of the records and enumerations from a JSON value, which they consume.
Status read_value(json::Value& value, ActorKind& out);
Status read_value(json::Value& value, ItemKind& out);
Status read_value(json::Value& value, TeamMode& out);
Status read_value(json::Value& value, EliminationCause& out);
Status read_value(json::Value& value, Actor& out);
Status read_value(json::Value& value, StormView& out);
Status read_value(json::Value& value, Item& out);
Status read_value(json::Value& value, BuildView& out);
Status read_value(json::Value& value, BusView& out);
Status read_value(json::Value& value, SlotView& out);
Status read_value(json::Value& value, InventoryView& out);
Status read_value(json::Value& value, CheatsView& out);
Status read_value(json::Value& value, PropState& out);

}  // namespace tavorin::protocol
