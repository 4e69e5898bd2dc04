/*
 * Turns the text of a server message into a typed `ServerMessage` and a `ClientMessage` into JSON
 * text. Field tables describe each record and message body, and the same tables drive two readers
 * and the check for floats that are not finite. A text first goes through the quick scan, which
 * fills the records directly; when that gives nothing, the text is parsed into a JSON value and
 * read again, and this second reader decides on success or names the failure. The tag "t" picks
 * the body by its place in the variant, so the tag lists and the variants must keep one order.
 */
#include "protocol/protocol.hpp"

#include <array>
#include <cmath>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/text.hpp"
#include "common/island_reach.hpp"
#include "common/json_scan.hpp"

namespace tavorin::protocol {

// Quick reading of each record and enumeration, beside the value readers and finite
// checks of the header, for the JSON layer's list, array and optional readers to find.
bool scan_value(json::Scanner& scanner, ActorKind& out);
bool scan_value(json::Scanner& scanner, ItemKind& out);
bool scan_value(json::Scanner& scanner, TeamMode& out);
bool scan_value(json::Scanner& scanner, EliminationCause& out);
bool scan_value(json::Scanner& scanner, Actor& out);
bool scan_value(json::Scanner& scanner, StormView& out);
bool scan_value(json::Scanner& scanner, Item& out);
bool scan_value(json::Scanner& scanner, BuildView& out);
bool scan_value(json::Scanner& scanner, BusView& out);
bool scan_value(json::Scanner& scanner, SlotView& out);
bool scan_value(json::Scanner& scanner, InventoryView& out);
bool scan_value(json::Scanner& scanner, CheatsView& out);
bool scan_value(json::Scanner& scanner, PropState& out);

namespace {

using json::Presence;
// Every field of the protocol is read quickly as well as from values.
using json::quick_field;

// Short names for the tables below, where each row binds a member to its JSON key and says how a
// missing key is treated.
constexpr Presence required = Presence::required;
constexpr Presence defaulted = Presence::defaulted;
constexpr Presence optional = Presence::optional;

// ---------------------------------------------------------------------------------
// Enumerations

constexpr std::string_view actor_kind_texts[] = {"player", "bot"};
// In each of these lists the position of a text becomes the enumerator through a cast, so the
// order must follow the enumeration's declaration. "ammo_box" stands at index 1 and is read as the
// `ItemKind` of value 1; a text inserted in the middle would shift the meaning of those after it.
constexpr std::string_view item_kind_texts[] = {"chest", "ammo_box", "pickup"};
// Used for reading alone. Writing a mode goes through the switch in `team_mode_text`, so a changed
// or added text has to be changed in both places.
constexpr std::string_view team_mode_texts[] = {"solo", "duo", "squad"};
constexpr std::string_view elimination_cause_texts[] = {"player", "bot", "storm", "fall"};

// Maps a text to its enumerator by its index in `texts`. `out` is written after the index is
// known, so a failed read leaves it as it was.
template <class E>
Status read_enum(const json::Value& value, E& out, std::span<const std::string_view> texts) {
  auto index = json::read_variant(value, texts);
  if (!index) return fail(std::move(index.error()));
  out = static_cast<E>(*index);
  return {};
}

// The quick twin of `read_enum`, over the same lists. False carries no reason: the caller drops
// the scan and lets the value reader name the failure.
template <class E>
bool scan_enum(json::Scanner& scanner, E& out, std::span<const std::string_view> texts) {
  const std::optional<std::size_t> index = json::scan_variant(scanner, texts);
  if (!index) return false;
  out = static_cast<E>(*index);
  return true;
}

// ---------------------------------------------------------------------------------
// Records

constexpr json::Field<Actor> actor_fields[] = {
    quick_field<&Actor::id>("id", required),
    quick_field<&Actor::team>("team", defaulted),
    quick_field<&Actor::kind>("kind", required),
    quick_field<&Actor::name>("name", required),
    quick_field<&Actor::pos>("pos", required),
    quick_field<&Actor::yaw>("yaw", required),
    quick_field<&Actor::health>("health", required),
    quick_field<&Actor::shield>("shield", required),
    quick_field<&Actor::alive>("alive", required),
    quick_field<&Actor::pose>("pose", defaulted),
    quick_field<&Actor::emote_started_at>("emote_started_at", defaulted),
    quick_field<&Actor::outfit>("outfit", defaulted),
    quick_field<&Actor::pickaxe>("pickaxe", defaulted),
    quick_field<&Actor::glider>("glider", defaulted),
    quick_field<&Actor::held>("held", defaulted),
};
// The number in the second text is written by hand and should equal the rows of the table, here
// 15. A new `Actor` field needs a new row and a new number.
constexpr json::RecordShape<Actor> actor_shape{"struct Actor", "struct Actor with 15 elements",
                                               actor_fields};

// Reading from a value, quick scanning and the finite check all walk this table. A float member
// without a row would be neither read nor checked, so a new member has to be listed here to take
// part in any of the three.
constexpr json::Field<StormView> storm_fields[] = {
    quick_field<&StormView::center>("center", required),
    quick_field<&StormView::radius>("radius", required),
    quick_field<&StormView::next_center>("next_center", required),
    quick_field<&StormView::next_radius>("next_radius", required),
    quick_field<&StormView::phase>("phase", required),
    quick_field<&StormView::shrinking>("shrinking", required),
    quick_field<&StormView::ends_in>("ends_in", required),
    quick_field<&StormView::damage>("damage", required),
};
constexpr json::RecordShape<StormView> storm_shape{
    "struct StormView", "struct StormView with 8 elements", storm_fields};

constexpr json::Field<Item> item_fields[] = {
    quick_field<&Item::id>("id", required),         quick_field<&Item::kind>("kind", required),
    quick_field<&Item::pos>("pos", required),       quick_field<&Item::asset>("asset", defaulted),
    quick_field<&Item::count>("count", defaulted),  quick_field<&Item::opened>("opened", defaulted),
};
constexpr json::RecordShape<Item> item_shape{"struct Item", "struct Item with 6 elements", item_fields};

constexpr json::Field<BuildView> build_fields[] = {
    quick_field<&BuildView::id>("id", required),
    quick_field<&BuildView::owner>("owner", required),
    quick_field<&BuildView::cell>("cell", required),
    quick_field<&BuildView::piece>("piece", required),
    quick_field<&BuildView::edge>("edge", required),
    quick_field<&BuildView::material>("material", required),
    quick_field<&BuildView::turn>("turn", required),
    quick_field<&BuildView::health>("health", required),
    quick_field<&BuildView::elevation>("elevation", defaulted),
    quick_field<&BuildView::edit_mask>("edit_mask", defaulted),
};
constexpr json::RecordShape<BuildView> build_shape{
    "struct BuildView", "struct BuildView with 10 elements", build_fields};

// The two ends of the route are also held to the island's reach in `within_reach`; the four times
// are checked for being finite and nothing more.
constexpr json::Field<BusView> bus_fields[] = {
    quick_field<&BusView::from>("from", required),
    quick_field<&BusView::to>("to", required),
    quick_field<&BusView::depart_at>("depart_at", required),
    quick_field<&BusView::duration>("duration", required),
    quick_field<&BusView::drop_from>("drop_from", required),
    quick_field<&BusView::drop_until>("drop_until", required),
};
constexpr json::RecordShape<BusView> bus_shape{"struct BusView", "struct BusView with 6 elements",
                                               bus_fields};

constexpr json::Field<SlotView> slot_fields[] = {
    quick_field<&SlotView::weapon>("weapon", required),
    quick_field<&SlotView::loaded>("loaded", required),
};
constexpr json::RecordShape<SlotView> slot_shape{"struct SlotView", "struct SlotView with 2 elements",
                                                 slot_fields};

constexpr json::Field<InventoryView> inventory_fields[] = {
    quick_field<&InventoryView::slots>("slots", required),
    quick_field<&InventoryView::ammo>("ammo", required),
    quick_field<&InventoryView::using_remaining>("using_remaining", defaulted),
    quick_field<&InventoryView::using_duration>("using_duration", defaulted),
    quick_field<&InventoryView::selected>("selected", defaulted),
};
constexpr json::RecordShape<InventoryView> inventory_shape{
    "struct InventoryView", "struct InventoryView with 5 elements", inventory_fields};

constexpr json::Field<CheatsView> cheats_fields[] = {
    quick_field<&CheatsView::fly>("fly", required),       quick_field<&CheatsView::noclip>("noclip", defaulted),
    quick_field<&CheatsView::god>("god", required),       quick_field<&CheatsView::ammo>("ammo", required),
    quick_field<&CheatsView::aimbot>("aimbot", defaulted),
};
constexpr json::RecordShape<CheatsView> cheats_shape{
    "struct CheatsView", "struct CheatsView with 5 elements", cheats_fields};

constexpr json::Field<PropState> prop_fields[] = {
    quick_field<&PropState::mesh>("mesh", required),
    quick_field<&PropState::at>("at", required),
    quick_field<&PropState::damage>("damage", required),
};
constexpr json::RecordShape<PropState> prop_shape{
    "struct PropState", "struct PropState with 3 elements", prop_fields};

// ---------------------------------------------------------------------------------
// Server messages

using M = ServerMessage;

// The order of rows matters as well as the keys: a message may also come as an array with its tag
// first, and its elements then have no keys, so they can be told apart by position alone.
constexpr json::Field<M::Props> props_fields[] = {quick_field<&M::Props::props>("props", required)};
// The first five keys are required. The other five are defaulted, so a welcome without them can
// still be read.
constexpr json::Field<M::Welcome> welcome_fields[] = {
    quick_field<&M::Welcome::protocol>("protocol", required),
    quick_field<&M::Welcome::you>("you", required),
    quick_field<&M::Welcome::match_id>("match_id", required),
    quick_field<&M::Welcome::tick_ms>("tick_ms", required),
    quick_field<&M::Welcome::spawn>("spawn", required),
    quick_field<&M::Welcome::time>("time", defaulted),
    quick_field<&M::Welcome::bus>("bus", defaulted),
    quick_field<&M::Welcome::admin>("admin", defaulted),
    quick_field<&M::Welcome::team>("team", defaulted),
    quick_field<&M::Welcome::mode>("mode", defaulted),
};
constexpr json::Field<M::State> state_fields[] = {
    quick_field<&M::State::tick>("tick", required),
    quick_field<&M::State::time>("time", required),
    quick_field<&M::State::actors>("actors", required),
    quick_field<&M::State::storm>("storm", optional),
    quick_field<&M::State::players_left>("players_left", required),
};
constexpr json::Field<M::Items> items_fields[] = {quick_field<&M::Items::items>("items", required)};
// Has the same key as `items_fields` but needs a table of its own, since a `Field` is tied to the
// type whose member it points to, and the two messages are different types.
constexpr json::Field<M::ItemsChanged> items_changed_fields[] = {
    quick_field<&M::ItemsChanged::items>("items", required)};
constexpr json::Field<M::Builds> builds_fields[] = {
    quick_field<&M::Builds::pieces>("pieces", required),
    quick_field<&M::Builds::materials_for>("materials_for", required),
    quick_field<&M::Builds::materials>("materials", required),
};
constexpr json::Field<M::Eliminated> eliminated_fields[] = {
    quick_field<&M::Eliminated::victim>("victim", required),
    quick_field<&M::Eliminated::by>("by", optional),
    quick_field<&M::Eliminated::cause>("cause", required),
};
constexpr json::Field<M::End> end_fields[] = {
    quick_field<&M::End::winner>("winner", optional),
    quick_field<&M::End::winner_team>("winner_team", defaulted),
};
constexpr json::Field<M::Error> error_fields[] = {quick_field<&M::Error::reason>("reason", required)};
// Describes the message around an inventory, while `inventory_fields` above describes the
// `InventoryView` nested in it. `cheats_message_fields` and `cheats_fields` divide the work in the
// same way.
constexpr json::Field<M::Inventory> inventory_message_fields[] = {
    quick_field<&M::Inventory::inventory>("inventory", required),
    quick_field<&M::Inventory::got>("got", defaulted),
};
constexpr json::Field<M::Hit> hit_fields[] = {
    quick_field<&M::Hit::target>("target", required),
    quick_field<&M::Hit::damage>("damage", required),
    quick_field<&M::Hit::eliminated>("eliminated", required),
};
constexpr json::Field<M::Teleport> teleport_fields[] = {quick_field<&M::Teleport::pos>("pos", required)};
constexpr json::Field<M::Cheats> cheats_message_fields[] = {
    quick_field<&M::Cheats::cheats>("cheats", required),
    quick_field<&M::Cheats::said>("said", required),
};

// The fields of each message kind, with the texts by which failures name it.
constexpr json::RecordShape<M::Props> props_body{
    "struct variant ServerMessage::Props",
    "struct variant ServerMessage::Props with 1 element", props_fields};
constexpr json::RecordShape<M::Welcome> welcome_body{
    "struct variant ServerMessage::Welcome",
    "struct variant ServerMessage::Welcome with 10 elements", welcome_fields};
constexpr json::RecordShape<M::State> state_body{
    "struct variant ServerMessage::State",
    "struct variant ServerMessage::State with 5 elements", state_fields};
constexpr json::RecordShape<M::Items> items_body{
    "struct variant ServerMessage::Items",
    "struct variant ServerMessage::Items with 1 element", items_fields};
constexpr json::RecordShape<M::ItemsChanged> items_changed_body{
    "struct variant ServerMessage::ItemsChanged",
    "struct variant ServerMessage::ItemsChanged with 1 element", items_changed_fields};
constexpr json::RecordShape<M::Builds> builds_body{
    "struct variant ServerMessage::Builds",
    "struct variant ServerMessage::Builds with 3 elements", builds_fields};
constexpr json::RecordShape<M::Eliminated> eliminated_body{
    "struct variant ServerMessage::Eliminated",
    "struct variant ServerMessage::Eliminated with 3 elements", eliminated_fields};
constexpr json::RecordShape<M::End> end_body{
    "struct variant ServerMessage::End",
    "struct variant ServerMessage::End with 2 elements", end_fields};
constexpr json::RecordShape<M::Error> error_body{
    "struct variant ServerMessage::Error",
    "struct variant ServerMessage::Error with 1 element", error_fields};
constexpr json::RecordShape<M::Inventory> inventory_body{
    "struct variant ServerMessage::Inventory",
    "struct variant ServerMessage::Inventory with 2 elements", inventory_message_fields};
constexpr json::RecordShape<M::Hit> hit_body{
    "struct variant ServerMessage::Hit",
    "struct variant ServerMessage::Hit with 3 elements", hit_fields};
constexpr json::RecordShape<M::Teleport> teleport_body{
    "struct variant ServerMessage::Teleport",
    "struct variant ServerMessage::Teleport with 1 element", teleport_fields};
constexpr json::RecordShape<M::Cheats> cheats_body{
    "struct variant ServerMessage::Cheats",
    "struct variant ServerMessage::Cheats with 2 elements", cheats_message_fields};

// The body of each message kind: its tag and its shape.
template <class V>
struct BodyShape {
  // The value of "t" that names this kind, both when a tag is looked up and when
  // `server_message_tag` gives it back.
  std::string_view tag;
  // A reference to one of the namespace constants above. Because such a constant has a fixed
  // address, the reference can serve as a template argument in `scan_body`.
  const json::RecordShape<V>& shape;
};

// In the order of the variant, whose index is the message's code.
constexpr std::tuple body_shapes{
    BodyShape<M::Props>{"props", props_body},
    BodyShape<M::Welcome>{"welcome", welcome_body},
    BodyShape<M::State>{"state", state_body},
    BodyShape<M::Items>{"items", items_body},
    BodyShape<M::ItemsChanged>{"items_changed", items_changed_body},
    BodyShape<M::Builds>{"builds", builds_body},
    BodyShape<M::Eliminated>{"eliminated", eliminated_body},
    BodyShape<M::End>{"end", end_body},
    BodyShape<M::Error>{"error", error_body},
    BodyShape<M::Inventory>{"inventory", inventory_body},
    BodyShape<M::Hit>{"hit", hit_body},
    BodyShape<M::Teleport>{"teleport", teleport_body},
    BodyShape<M::Cheats>{"cheats", cheats_body},
};

using BodyShapes = std::remove_cv_t<decltype(body_shapes)>;
// Taken from the variant and not from the tuple, so that the check below compares two independent
// counts. Both are 13 at present.
constexpr std::size_t message_kinds = std::variant_size_v<M::Body>;

// `I` runs over the places of the variant. The size test catches a surplus row at the end of the
// tuple, which the comparison of types would never reach; the fold catches rows that are out of
// place.
template <std::size_t... I>
constexpr bool in_variant_order(std::index_sequence<I...>) {
  return std::tuple_size_v<BodyShapes> == sizeof...(I) &&
         (std::is_same_v<std::tuple_element_t<I, BodyShapes>, BodyShape<std::variant_alternative_t<I, M::Body>>> &&
          ...);
}
// A code found by tag is used as an index into both the tuple and the variant. Were the "items"
// and "items_changed" rows swapped, a message would be read into the wrong body, so the build
// stops instead. The tag texts themselves are not part of this check.
static_assert(in_variant_order(std::make_index_sequence<message_kinds>{}),
              "one body shape per message kind, in the order of the variant");

// Built from the tuple so that a tag's index is the message's code without a second list to
// maintain: "state" is at index 2, as `M::State` is in the variant.
constexpr auto server_tags = std::apply(
    [](const auto&... body) { return std::array<std::string_view, sizeof...(body)>{body.tag...}; }, body_shapes);

// Calls `read` with the code as a constant (a std::integral_constant) when it names a
// message kind; none for a code that names none.
template <class F, std::size_t... I>
auto with_code(std::size_t code, F&& read, std::index_sequence<I...>) {
  // The result type is taken from the call with code 0, so `read` has to return the same type for
  // each kind. The fold below then compares the code with one index after another and ends at the
  // first match, because the comma expression after `emplace` yields true. Code 7 is compared with
  // 0 to 7, and `read` runs once, with the constant 7.
  std::optional<std::invoke_result_t<F&, std::integral_constant<std::size_t, 0>>> result;
  (void)((code == I && (result.emplace(read(std::integral_constant<std::size_t, I>{})), true)) || ...);
  // Still empty when no index matched, in which case `read` was not called.
  return result;
}

// Supplies the indices of all message kinds, so callers pass just the code and the function.
template <class F>
auto with_code(std::size_t code, F&& read) {
  return with_code(code, read, std::make_index_sequence<message_kinds>{});
}

// Reads the fields of one kind. `first` is the place of the first field when the value is an
// array: 1 there, since the tag takes place 0, and 0 for an object.
template <class V>
Result<M::Body> read_body(json::Value& value, std::size_t first, const json::RecordShape<V>& shape) {
  // Value-initialised, so that a plain member whose key is missing does not hold an indeterminate
  // value.
  V body{};
  if (auto status = json::read_record(value, body, shape, first); !status) {
    return fail(std::move(status.error()));
  }
  // Choosing the alternative by type compiles only while each body type occurs once in the
  // variant. The body is moved in after all its fields were read, so a partly read one never
  // leaves this function.
  return M::Body(std::in_place_type<V>, std::move(body));
}

// The tag has been read: the body's fields follow it in the same object. A second tag,
// like any other key the body does not know, leaves the message to the value reader.
template <std::size_t code>
std::optional<M::Body> scan_body(json::Members& members) {
  // A local body, so that a scan that breaks off halfway leaves nothing behind: the filled part is
  // dropped and the value reader starts from the text again.
  std::variant_alternative_t<code, M::Body> body{};
  if (!json::scan_members<std::get<code>(body_shapes).shape>(members, body)) return std::nullopt;
  return M::Body(std::in_place_index<code>, std::move(body));
}

// Finds the code of a tag. A tag that is not a string and a string that names no kind fail
// differently, and the second failure is given the list of known tags.
Result<std::size_t> tag_code(const json::Value& tag) {
  if (!tag.is_string()) return fail(json::invalid_type(tag, "variant identifier"));
  const std::string& text = tag.as_string();
  for (std::size_t i = 0; i < server_tags.size(); ++i) {
    if (server_tags[i] == text) return i;
  }
  return fail(json::unknown_variant(text, server_tags));
}

// Completes a message from the value reader. The flag is set in a second step because
// `has_non_finite` looks at a whole message, so the body must be in place first. The quick scan
// does not come through here; it brings its own note of such floats.
ServerMessage finished(M::Body&& body) {
  ServerMessage message{std::move(body), false};
  message.non_finite = has_non_finite(message);
  return message;
}

// The tag may stand anywhere in the object, so the whole message is read before any of
// it is used.
Result<ServerMessage> read_message(json::Value& value) {
  // Also serves as the mark that a tag was already seen, which the duplicate check in the loop
  // relies on.
  std::optional<std::size_t> code;
  std::size_t first = 0;
  if (value.is_object()) {
    for (const json::Member& member : value.as_object()) {
      // Other keys are passed over here without judgement; `read_body` goes through them once the
      // kind is known.
      if (member.key != "t") continue;
      // Tested before the second tag is decoded. In {"t":"end","t":5} the first tag sets the code
      // to 7 and the second fails as a duplicate, not as a value of the wrong type. The loop does
      // not stop at the first tag, or this case would be missed.
      if (code) return fail(json::duplicate_field("t"));
      auto found = tag_code(member.value);
      if (!found) return fail(std::move(found.error()));
      code = *found;
    }
    // Reached for an empty object too, as the loop then finds no tag.
    if (!code) return fail(json::missing_field("t"));
  } else if (value.is_array()) {
    const json::Array& elements = value.as_array();
    // Has to come before `front()`, which is undefined for an empty array.
    if (elements.empty()) return fail(json::missing_field("t"));
    auto found = tag_code(elements.front());
    if (!found) return fail(std::move(found.error()));
    code = *found;
    // Steps over the tag, so that in ["teleport", ...] the element at index 1 is read as `pos`.
    first = 1;
  } else {
    return fail(json::invalid_type(value, "internally tagged enum ServerMessage"));
  }
  // Turns the code known at run time into a constant, which `std::get` needs to pick the shape and
  // with it the body type. The value is captured by reference because `read_body` takes it as
  // mutable.
  auto body = with_code(*code, [&value, first](auto kind) {
    return read_body(value, first, std::get<decltype(kind)::value>(body_shapes).shape);
  });
  // The result has two layers: the outer one is empty when the code named no kind, the inner one
  // holds either the body or the reason its fields could not be read.
  if (!body) return fail(json::unknown_variant(std::to_string(*code), server_tags));
  if (!*body) return fail(std::move(body->error()));
  return finished(std::move(**body));
}

// The quick way for the usual message: an object with the tag first, read straight
// into its records. None when the text is anything else, or a field might fail; the
// value reader then reads it and decides.
std::optional<ServerMessage> scan_message(std::string_view text) {
  // Set just before the callback returns true, and looked at afterwards solely when the whole scan
  // succeeded.
  std::optional<M::Body> body;
  bool non_finite = false;
  const bool read = json::scan_object_text(text, [&body, &non_finite](json::Members& members) {
    json::Key key;
    json::Scanner value;
    // The body type must be known before any field can be stored, so this way works just when "t"
    // is the first key. {"tick":1,"t":"state"} is left to the value reader, which accepts the tag
    // at any place.
    if (members.next(key, value) != json::Members::Step::item || !key.is("t")) return false;
    const std::optional<std::size_t> code = json::scan_variant(value, server_tags);
    if (!code) return false;
    // `members` already stands behind the tag, so the body scan goes on with the next key. As
    // above, the outer layer tells whether the code named a kind, the inner whether its fields
    // were scanned.
    auto scanned = with_code(*code, [&members](auto kind) { return scan_body<decltype(kind)::value>(members); });
    if (!scanned || !*scanned) return false;
    body = std::move(**scanned);
    // Read after the body, since the note is gathered while the members are scanned. It spares a
    // second walk over the records with `has_non_finite`.
    non_finite = members.notes().non_finite;
    return true;
  });
  if (!read) return std::nullopt;
  return ServerMessage{std::move(*body), non_finite};
}

// Messages are read by the rule of the protocol: whitespace may come before the value,
// nothing else, not even the byte-order mark that the library would skip. A number past
// the double range reads as an infinity, so that only the actor, item or field holding
// it is left out (as for a number past the float range), not the whole message.
constexpr json::Limits message_limits{.allow_byte_order_mark = false, .overflow_as_infinity = true};

// ---------------------------------------------------------------------------------
// Client messages

class Writer {
 public:
  // Opens the object and writes the tag, which is why each later key can start with a comma
  // without asking whether it is the first. The tag is copied without escaping, so it has to be
  // plain text, as the entries of `client_tags` are.
  explicit Writer(std::string_view tag) {
    out_.reserve(128);
    out_ += "{\"t\":\"";
    out_ += tag;
    out_ += '"';
  }
  // Writes the comma, the name and the colon; a value must follow before the next key. Names are
  // not escaped, so they must hold no quote or backslash.
  Writer& key(std::string_view name) {
    out_ += ",\"";
    out_ += name;
    out_ += "\":";
    return *this;
  }
  // Each width in use has an overload of its own. Without one, a `std::uint8_t` would convert
  // equally well to the wider integers, `float` and `bool`, and the call would be ambiguous.
  void value(std::uint32_t n) { json::append_u64(out_, n); }
  void value(std::uint16_t n) { json::append_u64(out_, n); }
  void value(std::uint8_t n) { json::append_u64(out_, n); }
  void value(float f) { json::append_f32(out_, f); }
  // Text has to be passed as `std::string` or `std::string_view`. A string literal would choose
  // this overload, because the conversion from pointer to bool ranks above the one to a class
  // type, and would be written as true.
  void value(bool b) { out_ += b ? "true" : "false"; }
  void value(std::string_view text) { json::append_string(out_, text); }
  void value(const std::string& text) { json::append_string(out_, text); }
  // Written as its text, so `TeamMode::duo` goes out as "duo" and not as a number.
  void value(TeamMode mode) { json::append_string(out_, team_mode_text(mode)); }
  // Writes a list in brackets with commas between the elements. Elements that are not floats go
  // through the signed writer, so negative ones keep their sign.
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
  // Returns the writer so that calls can be chained; the keys appear in the text in the order of
  // the calls.
  template <class T>
  Writer& field(std::string_view name, const T& v) {
    key(name);
    value(v);
    return *this;
  }
  // Closes the object and gives the text away, so it is the last call on a writer. The explicit
  // move is needed because a member is not moved from implicitly on return and would be copied.
  std::string finish() {
    out_ += '}';
    return std::move(out_);
  }

 private:
  std::string out_;
};

using C = ClientMessage;

// The index of the client variant picks the entry, so the order must be that of `ClientMessage`'s
// body: "move", at index 3, belongs to the fourth alternative. The fields are chosen by type
// instead, so a misplaced tag would put another kind's name in front of the right fields.
constexpr std::string_view client_tags[] = {
    "chat_join", "chat_send",   "join",   "move",        "fire",       "select",
    "inventory_swap", "inventory_drop", "interact", "reload", "emote", "play_emote",
    "build_place", "build_damage", "build_edit", "admin", "leave",
};

}  // namespace

// ---------------------------------------------------------------------------------
// Public operations

std::string_view team_mode_text(TeamMode mode) {
  // Squad shares the default branch, so a value outside the enumeration is also given as "squad"
  // and the function always returns a text.
  switch (mode) {
    case TeamMode::solo:
      return "solo";
    case TeamMode::duo:
      return "duo";
    default:
      return "squad";
  }
}

// A variant left without a value by an exception has the largest `std::size_t` as its index. The
// comparison turns that into an empty view instead of a read past the array.
std::string_view server_message_tag(const ServerMessage& message) {
  const std::size_t code = message.body.index();
  return code < server_tags.size() ? server_tags[code] : std::string_view();
}

std::string_view client_message_tag(const ClientMessage& message) {
  const std::size_t code = message.body.index();
  return code < std::size(client_tags) ? client_tags[code] : std::string_view();
}

// The overloads from here on bind each type to its list or shape, so the generic readers can treat
// nested records and enumerations alike.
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

// These use the same lists and shapes as the value readers above, so a changed row reaches both
// ways of reading at once.
bool scan_value(json::Scanner& scanner, ActorKind& out) { return scan_enum(scanner, out, actor_kind_texts); }
bool scan_value(json::Scanner& scanner, ItemKind& out) { return scan_enum(scanner, out, item_kind_texts); }
bool scan_value(json::Scanner& scanner, TeamMode& out) { return scan_enum(scanner, out, team_mode_texts); }
bool scan_value(json::Scanner& scanner, EliminationCause& out) {
  return scan_enum(scanner, out, elimination_cause_texts);
}
// The shape is a template argument here, whereas `read_record` takes it as an ordinary one, so the
// scan has the whole table at compile time.
bool scan_value(json::Scanner& scanner, Actor& out) { return json::scan_record<actor_shape>(scanner, out); }
bool scan_value(json::Scanner& scanner, StormView& out) { return json::scan_record<storm_shape>(scanner, out); }
bool scan_value(json::Scanner& scanner, Item& out) { return json::scan_record<item_shape>(scanner, out); }
bool scan_value(json::Scanner& scanner, BuildView& out) { return json::scan_record<build_shape>(scanner, out); }
bool scan_value(json::Scanner& scanner, BusView& out) { return json::scan_record<bus_shape>(scanner, out); }
bool scan_value(json::Scanner& scanner, SlotView& out) { return json::scan_record<slot_shape>(scanner, out); }
bool scan_value(json::Scanner& scanner, InventoryView& out) {
  return json::scan_record<inventory_shape>(scanner, out);
}
bool scan_value(json::Scanner& scanner, CheatsView& out) { return json::scan_record<cheats_shape>(scanner, out); }
bool scan_value(json::Scanner& scanner, PropState& out) { return json::scan_record<prop_shape>(scanner, out); }

// One infinity or NaN among the three coordinates is enough to make the whole place count as not
// finite.
bool all_finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
// Walks the rows of the shape, so what is checked is exactly what was listed for reading.
bool all_finite(const Actor& record) { return json::all_finite(record, actor_shape); }
bool all_finite(const StormView& record) { return json::all_finite(record, storm_shape); }
bool all_finite(const Item& record) { return json::all_finite(record, item_shape); }
bool all_finite(const BuildView& record) { return json::all_finite(record, build_shape); }
bool all_finite(const BusView& record) { return json::all_finite(record, bus_shape); }
bool all_finite(const SlotView& record) { return json::all_finite(record, slot_shape); }
bool all_finite(const InventoryView& record) { return json::all_finite(record, inventory_shape); }
bool all_finite(const CheatsView& record) { return json::all_finite(record, cheats_shape); }
bool all_finite(const PropState& record) { return json::all_finite(record, prop_shape); }

// Gives bare places the same name as records, so callers can ask the question of either.
bool within_reach(const Vec3& place) { return within_island_reach(place); }
bool within_reach(const Actor& record) { return within_island_reach(record.pos); }
bool within_reach(const Item& record) { return within_island_reach(record.pos); }
// Both the present and the next centre must lie within reach; the radii are not looked at. One far
// centre is enough to rule out the whole storm.
bool within_reach(const StormView& record) {
  return within_island_reach(record.center) && within_island_reach(record.next_center);
}
bool within_reach(const BusView& record) { return within_island_reach(record.from) && within_island_reach(record.to); }

namespace detail {

// Takes the value reader's way alone, without trying the quick scan first. Text after the value is
// not examined here, unlike in `parse_server_message`.
Result<ServerMessage> read_server_message_value(std::string_view text) {
  auto read = json::parse_leading(text, message_limits);
  if (!read) return fail(std::move(read.error()));
  return read_message(read->value);
}

}  // namespace detail

// Returns the texts as they were sent and the reader's failures without a prefix.
// `parse_server_message` is the variant that also cleans the texts and refuses anything left
// behind the message.
Result<ServerMessage> deserialize_server_message(std::string_view text) {
  if (auto message = scan_message(text)) return std::move(*message);
  return detail::read_server_message_value(text);
}

// Both ways through this function clean the texts before returning, so the caller gets the same
// message whichever reader succeeded.
Result<ServerMessage> parse_server_message(std::string_view text) {
  if (auto message = scan_message(text)) {
    clean_server_texts(*message);
    return std::move(*message);
  }
  // Starts again from the beginning of the text, since a failed scan hands over nothing. An
  // unusual message is therefore gone through twice.
  auto read = json::parse_leading(text, message_limits);
  if (!read) return fail("unreadable match message: " + read.error());
  auto message = read_message(read->value);
  if (!message) return fail("unreadable match message: " + message.error());
  // Comes after the message's own failure, so a text that is wrong in both respects is reported
  // for its content first.
  if (read->trailing) return fail("unreadable match message: " + *read->trailing);
  clean_server_texts(*message);
  return message;
}

// Cleans the texts in place, chosen by body type at compile time. Kinds without a branch here pass
// unchanged.
void clean_server_texts(ServerMessage& message) {
  std::visit(
      [](auto& body) {
        using V = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<V, M::Welcome>) {
          clean_outside_text_in_place(body.match_id, server_text_max_bytes);
        } else if constexpr (std::is_same_v<V, M::State>) {
          // Names have a limit of their own, `actor_name_max_bytes`, the same one the actor
          // directory keeps to; the other texts here share `server_text_max_bytes`.
          for (Actor& actor : body.actors) clean_outside_text_in_place(actor.name, actor_name_max_bytes);
        } else if constexpr (std::is_same_v<V, M::Error>) {
          clean_outside_text_in_place(body.reason, server_text_max_bytes);
        } else if constexpr (std::is_same_v<V, M::Inventory>) {
          for (std::string& got : body.got) clean_outside_text_in_place(got, server_text_max_bytes);
        } else if constexpr (std::is_same_v<V, M::Cheats>) {
          clean_outside_text_in_place(body.said, server_text_max_bytes);
        }
      },
      message.body);
}

// For a single text outside a message: applies the limit used for the message texts above, but
// returns a new string and leaves the input alone.
std::string clean_server_text(std::string_view text) { return clean_outside_text(text, server_text_max_bytes); }

// Looks the shape up by body type and not by index, which compiles because each type occurs once
// in the tuple. The result is the negation of `all_finite`, so one bad float anywhere in the
// listed fields makes it true.
bool has_non_finite(const ServerMessage& message) {
  return std::visit(
      [](const auto& body) {
        using V = std::decay_t<decltype(body)>;
        return !json::all_finite(body, std::get<BodyShape<V>>(body_shapes).shape);
      },
      message.body);
}

// The tag comes from the variant's index and the fields from the type of the body, both through
// one writer. The result is a single JSON object with "t" as its first key.
std::string serialize_client_message(const ClientMessage& message) {
  Writer w(client_message_tag(message));
  std::visit(
      [&w](const auto& m) {
        using V = std::decay_t<decltype(m)>;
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
          // Written just when set: a join without these two flags lacks the keys altogether
          // instead of carrying false. `fill` above is written either way.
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
          // Leave has no fields, so its text is {"t":"leave"}. The assertion makes this branch
          // refuse any other type, so a message kind added without a branch of its own stops the
          // build instead of going out empty.
          static_assert(std::is_same_v<V, C::Leave>);
        }
      },
      message.body);
  return w.finish();
}

}  // namespace tavorin::protocol
