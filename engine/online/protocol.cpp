/*
 * Turns JSON text into server messages and client messages into JSON text. An incoming text is
 * first tried by scan_message, which reads it in one pass and gives up without a reason; the value
 * reader then starts over from the whole text and yields either the message or an error. Both ways
 * use the same field tables, so they agree on keys and on which of them may be absent. The tag
 * lists are tied to the order of the message variants: a tag's position serves as the variant
 * index and as the code in with_body_shape. Outgoing messages are built piece by piece in a
 * Writer.
 */
#include "online/protocol.hpp"

#include <cmath>
#include <type_traits>
#include <utility>

namespace tavorin::online {

using json::field;
using json::Presence;

namespace {

// Short names for the tables below, where each field states whether its key has to be present.
constexpr Presence required = Presence::required;
constexpr Presence defaulted = Presence::defaulted;
constexpr Presence optional = Presence::optional;

// ---------------------------------------------------------------------------------
// Enumerations

constexpr std::string_view actor_kind_texts[] = {"player", "bot"};
constexpr std::string_view item_kind_texts[] = {"chest", "ammo_box", "pickup"};
constexpr std::string_view team_mode_texts[] = {"solo", "duo", "squad"};
constexpr std::string_view elimination_cause_texts[] = {"player", "bot", "storm", "fall"};

// The position of the matching text becomes the enum value by a plain cast, so each text list must
// stand in the order of its enumerators: "squad" is at position 2 and gives the value 2. On an
// unknown text `out` keeps its value and the error is passed on.
template <class E>
Status read_enum(const json::Value& value, E& out, std::span<const std::string_view> texts) {
  auto index = json::read_variant(value, texts);
  if (!index) return fail(std::move(index.error()));
  out = static_cast<E>(*index);
  return {};
}

// ---------------------------------------------------------------------------------
// Records

constexpr json::Field<Actor> actor_fields[] = {
    field<&Actor::id>("id", required),
    field<&Actor::team>("team", defaulted),
    field<&Actor::kind>("kind", required),
    field<&Actor::name>("name", required),
    field<&Actor::pos>("pos", required),
    field<&Actor::yaw>("yaw", required),
    field<&Actor::health>("health", required),
    field<&Actor::shield>("shield", required),
    field<&Actor::alive>("alive", required),
    field<&Actor::pose>("pose", defaulted),
    field<&Actor::emote_started_at>("emote_started_at", defaulted),
    field<&Actor::outfit>("outfit", defaulted),
    field<&Actor::pickaxe>("pickaxe", defaulted),
    field<&Actor::glider>("glider", defaulted),
    field<&Actor::held>("held", defaulted),
};
// The second text states how many fields the table has, 15 here. It is written by hand, as in the
// shapes below, so it must be changed along with the table.
constexpr json::RecordShape<Actor> actor_shape{"struct Actor", "struct Actor with 15 elements",
                                               actor_fields};

// A storm has to be complete once it is sent; leaving it out altogether is a matter for the state
// message, where the storm itself is optional.
constexpr json::Field<StormView> storm_fields[] = {
    field<&StormView::center>("center", required),
    field<&StormView::radius>("radius", required),
    field<&StormView::next_center>("next_center", required),
    field<&StormView::next_radius>("next_radius", required),
    field<&StormView::phase>("phase", required),
    field<&StormView::shrinking>("shrinking", required),
    field<&StormView::ends_in>("ends_in", required),
    field<&StormView::damage>("damage", required),
};
constexpr json::RecordShape<StormView> storm_shape{
    "struct StormView", "struct StormView with 8 elements", storm_fields};

// An item needs only its id, kind and position; the other three keys may be left out.
constexpr json::Field<Item> item_fields[] = {
    field<&Item::id>("id", required),         field<&Item::kind>("kind", required),
    field<&Item::pos>("pos", required),       field<&Item::asset>("asset", defaulted),
    field<&Item::count>("count", defaulted),  field<&Item::opened>("opened", defaulted),
};
constexpr json::RecordShape<Item> item_shape{"struct Item", "struct Item with 6 elements", item_fields};

// The piece, material and turn are read as plain numbers. Whether a code names a known piece or
// material is decided in apply_builds, so a message with an unknown code still reads and only that
// piece is left out.
constexpr json::Field<BuildView> build_fields[] = {
    field<&BuildView::id>("id", required),
    field<&BuildView::owner>("owner", required),
    field<&BuildView::cell>("cell", required),
    field<&BuildView::piece>("piece", required),
    field<&BuildView::edge>("edge", required),
    field<&BuildView::material>("material", required),
    field<&BuildView::turn>("turn", required),
    field<&BuildView::health>("health", required),
    field<&BuildView::elevation>("elevation", defaulted),
    field<&BuildView::edit_mask>("edit_mask", defaulted),
};
constexpr json::RecordShape<BuildView> build_shape{
    "struct BuildView", "struct BuildView with 10 elements", build_fields};

// None of these keys may be absent, so a route is either complete or an error. Whether its numbers
// can be used is asked later, when the welcome is applied.
constexpr json::Field<BusView> bus_fields[] = {
    field<&BusView::from>("from", required),
    field<&BusView::to>("to", required),
    field<&BusView::depart_at>("depart_at", required),
    field<&BusView::duration>("duration", required),
    field<&BusView::drop_from>("drop_from", required),
    field<&BusView::drop_until>("drop_until", required),
};
constexpr json::RecordShape<BusView> bus_shape{"struct BusView", "struct BusView with 6 elements",
                                               bus_fields};

constexpr json::Field<SlotView> slot_fields[] = {
    field<&SlotView::weapon>("weapon", required),
    field<&SlotView::loaded>("loaded", required),
};
constexpr json::RecordShape<SlotView> slot_shape{"struct SlotView", "struct SlotView with 2 elements",
                                                 slot_fields};

// The item use and the selection may be missing. Without a `selected` key there is no choice to
// apply, and apply_inventory keeps the slot the player has.
constexpr json::Field<InventoryView> inventory_fields[] = {
    field<&InventoryView::slots>("slots", required),
    field<&InventoryView::ammo>("ammo", required),
    field<&InventoryView::using_remaining>("using_remaining", defaulted),
    field<&InventoryView::using_duration>("using_duration", defaulted),
    field<&InventoryView::selected>("selected", defaulted),
};
constexpr json::RecordShape<InventoryView> inventory_shape{
    "struct InventoryView", "struct InventoryView with 5 elements", inventory_fields};

constexpr json::Field<CheatsView> cheats_fields[] = {
    field<&CheatsView::fly>("fly", required),       field<&CheatsView::noclip>("noclip", defaulted),
    field<&CheatsView::god>("god", required),       field<&CheatsView::ammo>("ammo", required),
    field<&CheatsView::aimbot>("aimbot", defaulted),
};
constexpr json::RecordShape<CheatsView> cheats_shape{
    "struct CheatsView", "struct CheatsView with 5 elements", cheats_fields};

constexpr json::Field<PropState> prop_fields[] = {
    field<&PropState::mesh>("mesh", required),
    field<&PropState::at>("at", required),
    field<&PropState::damage>("damage", required),
};
constexpr json::RecordShape<PropState> prop_shape{
    "struct PropState", "struct PropState with 3 elements", prop_fields};

// ---------------------------------------------------------------------------------
// Server messages

using M = ServerMessage;

// The order is fixed by two users: with_body_shape switches on the position, and
// server_message_tag indexes with the variant's. "state" at position 2, for example, has to meet
// both case 2 and the third alternative. A new tag therefore needs the same place in all three.
constexpr std::string_view server_tags[] = {
    "props", "welcome", "state", "items",     "items_changed", "builds",  "eliminated",
    "end",   "error",   "inventory", "hit", "teleport",    "cheats",
};

constexpr json::Field<M::Props> props_fields[] = {field<&M::Props::props>("props", required)};
// The time, the bus and the last three keys may be missing. A welcome without a bus is valid, and
// apply_welcome then treats the player as already riding.
constexpr json::Field<M::Welcome> welcome_fields[] = {
    field<&M::Welcome::protocol>("protocol", required),
    field<&M::Welcome::you>("you", required),
    field<&M::Welcome::match_id>("match_id", required),
    field<&M::Welcome::tick_ms>("tick_ms", required),
    field<&M::Welcome::spawn>("spawn", required),
    field<&M::Welcome::time>("time", defaulted),
    field<&M::Welcome::bus>("bus", defaulted),
    field<&M::Welcome::admin>("admin", defaulted),
    field<&M::Welcome::team>("team", defaulted),
    field<&M::Welcome::mode>("mode", defaulted),
};
// A state without a storm is accepted, but one without the number of players left is an error.
constexpr json::Field<M::State> state_fields[] = {
    field<&M::State::tick>("tick", required),
    field<&M::State::time>("time", required),
    field<&M::State::actors>("actors", required),
    field<&M::State::storm>("storm", optional),
    field<&M::State::players_left>("players_left", required),
};
constexpr json::Field<M::Items> items_fields[] = {field<&M::Items::items>("items", required)};
constexpr json::Field<M::ItemsChanged> items_changed_fields[] = {
    field<&M::ItemsChanged::items>("items", required)};
// The materials belong to one player, named by `materials_for`, while the pieces concern everyone;
// a reader has to compare the id before taking the counts.
constexpr json::Field<M::Builds> builds_fields[] = {
    field<&M::Builds::pieces>("pieces", required),
    field<&M::Builds::materials_for>("materials_for", required),
    field<&M::Builds::materials>("materials", required),
};
// `by` is absent when nobody caused the elimination. apply_eliminated then names the storm or a
// fall, depending on the cause.
constexpr json::Field<M::Eliminated> eliminated_fields[] = {
    field<&M::Eliminated::victim>("victim", required),
    field<&M::Eliminated::by>("by", optional),
    field<&M::Eliminated::cause>("cause", required),
};
constexpr json::Field<M::End> end_fields[] = {
    field<&M::End::winner>("winner", optional),
    field<&M::End::winner_team>("winner_team", defaulted),
};
constexpr json::Field<M::Error> error_fields[] = {field<&M::Error::reason>("reason", required)};
// The message wraps the InventoryView record, read through inventory_fields, and adds the list of
// things just received, which may be missing.
constexpr json::Field<M::Inventory> inventory_message_fields[] = {
    field<&M::Inventory::inventory>("inventory", required),
    field<&M::Inventory::got>("got", defaulted),
};
constexpr json::Field<M::Hit> hit_fields[] = {
    field<&M::Hit::target>("target", required),
    field<&M::Hit::damage>("damage", required),
    field<&M::Hit::eliminated>("eliminated", required),
};
constexpr json::Field<M::Teleport> teleport_fields[] = {field<&M::Teleport::pos>("pos", required)};
constexpr json::Field<M::Cheats> cheats_message_fields[] = {
    field<&M::Cheats::cheats>("cheats", required),
    field<&M::Cheats::said>("said", required),
};

// `first` is the element to start from when the message is an array: 1 there, as the tag takes
// element 0, and 0 for an object. The body starts out value-initialised, so a field that may be
// absent has a defined value.
template <class V>
Result<M::Body> read_body(json::Value& value, std::size_t first, const json::RecordShape<V>& shape) {
  V body{};
  if (auto status = json::read_record(value, body, shape, first); !status) {
    return fail(std::move(status.error()));
  }
  return M::Body(std::in_place_type<V>, std::move(body));
}

// The tag has been read: the body's fields follow it in the same object. A second tag,
// like any other key the body does not know, leaves the message to the value reader.
template <class V>
std::optional<M::Body> scan_body(json::Scanner& scanner, const json::RecordShape<V>& shape) {
  // The strictness is set on a copy, so it holds for this attempt only; read_body takes the shape
  // as it is given.
  json::RecordShape<V> known_keys_only = shape;
  known_keys_only.deny_unknown = true;
  V body{};
  // On failure the half-filled body is thrown away together with the reason. That loses nothing,
  // because the value reader goes through the text again.
  if (!json::scan_members(scanner, body, known_keys_only)) return std::nullopt;
  return M::Body(std::in_place_type<V>, std::move(body));
}

// Calls `read` with the shape of the body that the tag code names.
template <class F>
auto with_body_shape(std::size_t code, F&& read) {
  // Each case hands `read` a shape of another type, so `read` must be a generic callable, and it
  // must return the same type for all of them because the return type is deduced. Codes come from
  // tag_code and lie between 0 and 12, which makes the default case exactly code 12, "cheats".
  switch (code) {
    case 0:
      return read(json::RecordShape<M::Props>{"struct variant ServerMessage::Props",
                                              "struct variant ServerMessage::Props with 1 element",
                                              props_fields});
    case 1:
      return read(json::RecordShape<M::Welcome>{"struct variant ServerMessage::Welcome",
                                                "struct variant ServerMessage::Welcome with 10 elements",
                                                welcome_fields});
    case 2:
      return read(json::RecordShape<M::State>{"struct variant ServerMessage::State",
                                              "struct variant ServerMessage::State with 5 elements",
                                              state_fields});
    case 3:
      return read(json::RecordShape<M::Items>{"struct variant ServerMessage::Items",
                                              "struct variant ServerMessage::Items with 1 element",
                                              items_fields});
    case 4:
      return read(json::RecordShape<M::ItemsChanged>{
          "struct variant ServerMessage::ItemsChanged",
          "struct variant ServerMessage::ItemsChanged with 1 element", items_changed_fields});
    case 5:
      return read(json::RecordShape<M::Builds>{"struct variant ServerMessage::Builds",
                                               "struct variant ServerMessage::Builds with 3 elements",
                                               builds_fields});
    case 6:
      return read(json::RecordShape<M::Eliminated>{"struct variant ServerMessage::Eliminated",
                                                   "struct variant ServerMessage::Eliminated with 3 elements",
                                                   eliminated_fields});
    case 7:
      return read(json::RecordShape<M::End>{"struct variant ServerMessage::End",
                                            "struct variant ServerMessage::End with 2 elements", end_fields});
    case 8:
      return read(json::RecordShape<M::Error>{"struct variant ServerMessage::Error",
                                              "struct variant ServerMessage::Error with 1 element",
                                              error_fields});
    case 9:
      // This is the table of the message, not inventory_fields, which describes the record inside
      // it.
      return read(json::RecordShape<M::Inventory>{"struct variant ServerMessage::Inventory",
                                                  "struct variant ServerMessage::Inventory with 2 elements",
                                                  inventory_message_fields});
    case 10:
      return read(json::RecordShape<M::Hit>{"struct variant ServerMessage::Hit",
                                            "struct variant ServerMessage::Hit with 3 elements", hit_fields});
    case 11:
      return read(json::RecordShape<M::Teleport>{"struct variant ServerMessage::Teleport",
                                                 "struct variant ServerMessage::Teleport with 1 element",
                                                 teleport_fields});
    default:
      return read(json::RecordShape<M::Cheats>{"struct variant ServerMessage::Cheats",
                                               "struct variant ServerMessage::Cheats with 2 elements",
                                               cheats_message_fields});
  }
}

// Gives the tag's position in server_tags, or an error that differs for a tag that is no string
// and for a text not in the list. The comparison is exact, so "State" is not "state".
Result<std::size_t> tag_code(const json::Value& tag) {
  if (!tag.is_string()) return fail(json::invalid_type(tag, "variant identifier"));
  const std::string& text = tag.as_string();
  for (std::size_t i = 0; i < std::size(server_tags); ++i) {
    if (server_tags[i] == text) return i;
  }
  return fail(json::unknown_variant(text, server_tags));
}

// The tag may stand anywhere in the object, so the whole message is read before any of
// it is used.
Result<ServerMessage> read_message(json::Value& value) {
  std::optional<std::size_t> code;
  std::size_t first = 0;
  if (value.is_object()) {
    // The loop does not stop at the first tag, because a second one has to be reported as a
    // duplicate. An unknown tag ends it at once, so in that case a duplicate further on goes
    // unnoticed.
    for (const json::Member& member : value.as_object()) {
      if (member.key != "t") continue;
      if (code) return fail(json::duplicate_field("t"));
      auto found = tag_code(member.value);
      if (!found) return fail(std::move(found.error()));
      code = *found;
    }
    // An empty object ends up here too and gives the same error as one that has keys but no tag.
    if (!code) return fail(json::missing_field("t"));
  } else if (value.is_array()) {
    const json::Array& elements = value.as_array();
    // Must come before front(), which needs at least one element.
    if (elements.empty()) return fail(json::missing_field("t"));
    auto found = tag_code(elements.front());
    if (!found) return fail(std::move(found.error()));
    code = *found;
    // The fields start behind the tag: in an array such as ["error", "full"] the reason is element
    // 1.
    first = 1;
  } else {
    return fail(json::invalid_type(value, "internally tagged enum ServerMessage"));
  }
  // Only now is the type of the body known. The lambda is generic so that one call site serves
  // each body type.
  auto body = with_body_shape(*code, [&value, first](const auto& shape) {
    return read_body(value, first, shape);
  });
  if (!body) return fail(std::move(body.error()));
  // The position flag is worked out from the finished message, so it starts as false and is set on
  // the next line.
  ServerMessage message{std::move(*body), false};
  message.non_finite_position = has_non_finite_position(message);
  return message;
}

// The quick way for the usual message: an object with the tag first, read straight
// into its records. None when the text is anything else, or a field might fail; the
// value reader then reads it and decides.
std::optional<ServerMessage> scan_message(std::string_view text) {
  json::Scanner scanner(text);
  std::string_view key;
  // The tag has to be the very first key, since the type of the body must be known before its
  // fields are read. {"tick":5,"t":"state"} is therefore left to the value reader, which can look
  // through the whole object.
  if (!scanner.begin_object() || scanner.next_key(key) != json::Scanner::Step::item || key != "t") {
    return std::nullopt;
  }
  json::Value tag;
  if (!scanner.scalar(tag)) return std::nullopt;
  auto code = tag_code(tag);
  // An unknown tag also counts as giving up here, so that the value reader words the error.
  if (!code) return std::nullopt;
  auto body = with_body_shape(*code, [&scanner](const auto& shape) { return scan_body(scanner, shape); });
  // A body that was read well is still dropped if the text does not end as it should; what to do
  // about the rest is for the value reader's callers to decide.
  if (!body || !scanner.finish()) return std::nullopt;
  ServerMessage message{std::move(*body), false};
  message.non_finite_position = has_non_finite_position(message);
  return message;
}

// True when no element is infinite or NaN; it stops at the first that is.
template <std::size_t N>
bool finite(const std::array<float, N>& values) {
  for (float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------
// Client messages

class Writer {
 public:
  // Writes the opening brace and the tag at once. Since the tag is always there, key() can put a
  // comma before each name without asking whether it is the first. Selecting slot 2 thus grows
  // into {"t":"select","slot":2}.
  explicit Writer(std::string_view tag) {
    out_.reserve(128);
    out_ += "{\"t\":\"";
    out_ += tag;
    out_ += '"';
  }
  // The name goes out without escaping, as the tag does, so both must be plain words. Text that
  // needs escaping belongs in a value. A value has to follow each key, which field() takes care
  // of.
  Writer& key(std::string_view name) {
    out_ += ",\"";
    out_ += name;
    out_ += "\":";
    return *this;
  }
  void value(std::uint32_t n) { json::append_u64(out_, n); }
  void value(std::uint16_t n) { json::append_u64(out_, n); }
  void value(std::uint8_t n) { json::append_u64(out_, n); }
  void value(float f) { json::append_f32(out_, f); }
  void value(bool b) { out_ += b ? "true" : "false"; }
  // Text must arrive as a string_view or a string. A bare literal would turn into a pointer and
  // then prefer the bool overload above, which would write true in place of the text.
  void value(std::string_view text) { json::append_string(out_, text); }
  void value(const std::string& text) { json::append_string(out_, text); }
  void value(TeamMode mode) { json::append_string(out_, team_mode_text(mode)); }
  // Floats and whole numbers are told apart at compile time. Whole numbers are written as signed,
  // so a cell of 3, -2, 0 becomes [3,-2,0]. An empty array gives [].
  template <class T, std::size_t N>
  void value(const std::array<T, N>& values) {
    out_ += '[';
    for (std::size_t i = 0; i < N; ++i) {
      if (i != 0) out_ += ',';
      if constexpr (std::is_same_v<T, float>) {
        json::append_f32(out_, values[i]);
      } else {
        json::append_i64(out_, values[i]);
      }
    }
    out_ += ']';
  }
  template <class T>
  Writer& field(std::string_view name, const T& v) {
    key(name);
    value(v);
    return *this;
  }
  // Closes the object and moves the text out, so it may be called once only and the Writer is of
  // no use afterwards.
  std::string finish() {
    out_ += '}';
    return std::move(out_);
  }

 private:
  std::string out_;
};

using C = ClientMessage;

// Indexed by the position of the alternative in ClientMessage's body, so the order must follow
// that variant. A tag in the wrong place would send a message's fields under another message's
// name.
constexpr std::string_view client_tags[] = {
    "chat_join", "chat_send",   "join",   "move",        "fire",       "select",
    "inventory_swap", "inventory_drop", "interact", "reload", "emote", "play_emote",
    "build_place", "build_damage", "build_edit", "admin", "leave",
};

}  // namespace

// ---------------------------------------------------------------------------------
// Public operations

std::string_view team_mode_text(TeamMode mode) {
  // These words have to match team_mode_texts, which reads them back. A value other than solo or
  // duo is written as "squad".
  switch (mode) {
    case TeamMode::solo:
      return "solo";
    case TeamMode::duo:
      return "duo";
    default:
      return "squad";
  }
}

std::string_view server_message_tag(const ServerMessage& message) {
  // The message stores no tag; the index of the alternative it holds finds the text.
  return server_tags[message.body.index()];
}

std::string_view client_message_tag(const ClientMessage& message) {
  return client_tags[message.body.index()];
}

// One overload for each type, chosen by the type of `out`. The four enums go through their text
// lists and the records through their shapes.
Status read_value(json::Value& value, ActorKind& out) { return read_enum(value, out, actor_kind_texts); }
Status read_value(json::Value& value, ItemKind& out) { return read_enum(value, out, item_kind_texts); }
Status read_value(json::Value& value, TeamMode& out) { return read_enum(value, out, team_mode_texts); }
Status read_value(json::Value& value, EliminationCause& out) {
  return read_enum(value, out, elimination_cause_texts);
}
Status read_value(json::Value& value, Actor& out) { return json::read_record(value, out, actor_shape); }
Status read_value(json::Value& value, StormView& out) { return json::read_record(value, out, storm_shape); }
Status read_value(json::Value& value, Item& out) { return json::read_record(value, out, item_shape); }
Status read_value(json::Value& value, BuildView& out) { return json::read_record(value, out, build_shape); }
Status read_value(json::Value& value, BusView& out) { return json::read_record(value, out, bus_shape); }
Status read_value(json::Value& value, SlotView& out) { return json::read_record(value, out, slot_shape); }
Status read_value(json::Value& value, InventoryView& out) {
  return json::read_record(value, out, inventory_shape);
}
Status read_value(json::Value& value, CheatsView& out) { return json::read_record(value, out, cheats_shape); }
Status read_value(json::Value& value, PropState& out) { return json::read_record(value, out, prop_shape); }

// The counterparts for the quick way. They use the same shapes as read_value but answer only
// whether the reading worked, since the value reader supplies the error text.
bool scan_value(json::Scanner& scanner, Actor& out) { return json::scan_record(scanner, out, actor_shape); }
bool scan_value(json::Scanner& scanner, StormView& out) {
  return json::scan_record(scanner, out, storm_shape);
}
bool scan_value(json::Scanner& scanner, Item& out) { return json::scan_record(scanner, out, item_shape); }
bool scan_value(json::Scanner& scanner, BuildView& out) {
  return json::scan_record(scanner, out, build_shape);
}
bool scan_value(json::Scanner& scanner, BusView& out) { return json::scan_record(scanner, out, bus_shape); }
bool scan_value(json::Scanner& scanner, SlotView& out) { return json::scan_record(scanner, out, slot_shape); }
bool scan_value(json::Scanner& scanner, InventoryView& out) {
  return json::scan_record(scanner, out, inventory_shape);
}
bool scan_value(json::Scanner& scanner, CheatsView& out) {
  return json::scan_record(scanner, out, cheats_shape);
}
bool scan_value(json::Scanner& scanner, PropState& out) { return json::scan_record(scanner, out, prop_shape); }

namespace detail {

// Gives outside callers the quick way on its own, without the fall back to the value reader.
std::optional<ServerMessage> scan_server_message(std::string_view text) { return scan_message(text); }

Result<ServerMessage> read_server_message_value(std::string_view text) {
  // parse_leading reads one value from the start of the text and reports separately what follows
  // it. That report is not looked at here, whereas parse_server_message treats it as an error.
  auto read = json::parse_leading(text);
  if (!read) return fail(std::move(read.error()));
  return read_message(read->value);
}

}  // namespace detail

// Differs from parse_server_message in two ways once the quick way gives up: text behind the
// message is let through, and errors come without a leading phrase.
Result<ServerMessage> deserialize_server_message(std::string_view text) {
  if (auto message = scan_message(text)) return std::move(*message);
  return detail::read_server_message_value(text);
}

Result<ServerMessage> parse_server_message(std::string_view text) {
  if (auto message = scan_message(text)) return std::move(*message);
  // Starts again from the full text, as the quick attempt leaves no partial result to build on.
  auto read = json::parse_leading(text);
  if (!read) return fail("unreadable match message: " + read.error());
  auto message = read_message(read->value);
  if (!message) return fail("unreadable match message: " + message.error());
  // Checked last, so when the message itself is wrong and text follows it as well, the error about
  // the message is the one reported.
  if (read->trailing) return fail("unreadable match message: " + *read->trailing);
  return message;
}

// Looks at places only: other numbers, such as a yaw, a storm's radius or the bus's duration, do
// not count here. A float ends near 3.4e38, so a coordinate of 1e39 has no finite float to hold
// it. Message types that carry no place give false.
bool has_non_finite_position(const ServerMessage& message) {
  return std::visit(
      [](const auto& body) -> bool {
        using V = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<V, M::Props>) {
          for (const PropState& prop : body.props) {
            if (!finite(prop.at)) return true;
          }
        } else if constexpr (std::is_same_v<V, M::Welcome>) {
          if (!finite(body.spawn)) return true;
          // A missing bus is no fault; a bus that is there must have both ends of its route
          // finite. The same goes for the storm and its two centres below.
          if (body.bus && (!finite(body.bus->from) || !finite(body.bus->to))) return true;
        } else if constexpr (std::is_same_v<V, M::State>) {
          for (const Actor& actor : body.actors) {
            if (!finite(actor.pos)) return true;
          }
          if (body.storm && (!finite(body.storm->center) || !finite(body.storm->next_center))) {
            return true;
          }
        } else if constexpr (std::is_same_v<V, M::Items> || std::is_same_v<V, M::ItemsChanged>) {
          for (const Item& item : body.items) {
            if (!finite(item.pos)) return true;
          }
        } else if constexpr (std::is_same_v<V, M::Teleport>) {
          if (!finite(body.pos)) return true;
        }
        return false;
      },
      message.body);
}

std::string serialize_client_message(const ClientMessage& message) {
  // The tag is written first, and the fields follow in the order of the calls in each branch.
  Writer w(client_message_tag(message));
  std::visit(
      [&w](const auto& m) {
        using V = std::decay_t<decltype(m)>;
        // The branches are chosen at compile time, so each one may use members that only its own
        // message type has.
        if constexpr (std::is_same_v<V, C::ChatJoin>) {
          w.field("protocol", m.protocol).field("token", m.token);
        } else if constexpr (std::is_same_v<V, C::ChatSend>) {
          w.field("text", m.text);
        } else if constexpr (std::is_same_v<V, C::Join>) {
          w.field("protocol", m.protocol)
              .field("token", m.token)
              .field("name", m.name)
              .field("build", m.build)
              .field("mode", m.mode)
              .field("fill", m.fill);
          // These two keys appear only when they are set; a false one leaves no trace in the text.
          // `fill` above is written either way.
          if (m.animation_frames) w.field("animation_frames", true);
          if (m.world_props) w.field("world_props", true);
        } else if constexpr (std::is_same_v<V, C::Move>) {
          w.field("seq", m.seq).field("pos", m.pos).field("yaw", m.yaw).field("pitch", m.pitch).field("pose", m.pose);
        } else if constexpr (std::is_same_v<V, C::Fire>) {
          w.field("seq", m.seq).field("slot", m.slot).field("origin", m.origin).field("dir", m.dir);
        } else if constexpr (std::is_same_v<V, C::Select>) {
          w.field("slot", m.slot);
        } else if constexpr (std::is_same_v<V, C::InventorySwap>) {
          w.field("from", m.from).field("to", m.to);
        } else if constexpr (std::is_same_v<V, C::InventoryDrop>) {
          w.field("slot", m.slot);
        } else if constexpr (std::is_same_v<V, C::Interact>) {
          w.field("item", m.item);
        } else if constexpr (std::is_same_v<V, C::Reload>) {
          w.field("slot", m.slot);
        } else if constexpr (std::is_same_v<V, C::Emote>) {
          w.field("playing", m.playing);
        } else if constexpr (std::is_same_v<V, C::PlayEmote>) {
          w.field("pose", m.pose);
        } else if constexpr (std::is_same_v<V, C::BuildPlace>) {
          // The cell goes out as an array of whole numbers, the rest as single numbers. The turn
          // is sent as it stands, without being reduced to 0 to 3.
          w.field("cell", m.cell)
              .field("piece", m.piece)
              .field("edge", m.edge)
              .field("material", m.material)
              .field("turn", m.turn);
        } else if constexpr (std::is_same_v<V, C::BuildDamage>) {
          w.field("id", m.id).field("amount", m.amount);
        } else if constexpr (std::is_same_v<V, C::BuildEdit>) {
          w.field("id", m.id).field("mask", m.mask);
        } else if constexpr (std::is_same_v<V, C::Admin>) {
          w.field("command", m.command);
        } else {
          // Leave has no fields, so its text is just {"t":"leave"}. The assertion makes the build
          // fail when a new message type has no branch of its own; otherwise it would land here
          // and be sent without its fields.
          static_assert(std::is_same_v<V, C::Leave>);
        }
      },
      message.body);
  return w.finish();
}

}  // namespace tavorin::online
