#include "protocol/match_view.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/text.hpp"
#include "common/json.hpp"

namespace tavorin::protocol {

std::string_view feed_role_text(FeedRole role) {
  switch (role) {
    case FeedRole::victim:
      return "victim";
    case FeedRole::team_victim:
      return "team-victim";
    case FeedRole::killer:
      return "killer";
    case FeedRole::team_killer:
      return "team-killer";
    case FeedRole::local_killer:
      return "local-killer";
    case FeedRole::plain:
      break;
  }
  return "default";
}

void cap_actor_name(std::string& name) {
  if (name.size() <= actor_name_max_bytes) return;
  // A new string, so the long one's block goes with it.
  name = std::string(utf8_prefix(name, actor_name_max_bytes));
}

void ActorDirectory::remember(std::uint32_t id, std::string_view name, std::uint32_t team) {
  name = utf8_prefix(name, actor_name_max_bytes);
  auto found = entries_.find(id);
  if (found != entries_.end()) {
    name_bytes_ = name_bytes_ - found->second.name.size() + name.size();
    found->second.name = name;
    found->second.team = team;
    by_age_.splice(by_age_.end(), by_age_, found->second.seen);
  } else {
    if (entries_.size() >= capacity) forget_oldest();
    by_age_.push_back(id);
    entries_.emplace(id, Entry{std::string(name), team, std::prev(by_age_.end())});
    name_bytes_ += name.size();
  }
  // The entry just named is the newest, so it is never the one forgotten here.
  while (name_bytes_ > name_budget_bytes && entries_.size() > 1) forget_oldest();
}

void ActorDirectory::forget_oldest() {
  auto oldest = entries_.find(by_age_.front());
  name_bytes_ -= oldest->second.name.size();
  entries_.erase(oldest);
  by_age_.pop_front();
}

const std::string* ActorDirectory::name(std::uint32_t id) const {
  auto found = entries_.find(id);
  return found == entries_.end() ? nullptr : &found->second.name;
}

std::optional<std::uint32_t> ActorDirectory::team(std::uint32_t id) const {
  auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  return found->second.team;
}

std::string actor_display_name(const MatchView& view, std::uint32_t id) {
  if (const std::string* name = view.actors.name(id)) return *name;
  return "#" + std::to_string(id);
}

namespace {

// Whether the actor is on the local player's team in a team match.
bool on_local_team(const MatchView& view, std::uint32_t id) {
  return view.team != 0 && view.mode != TeamMode::solo && !view.actors.empty() &&
         view.actors.team(id) == view.team;
}

template <class T>
void push_capped(std::deque<T>& ring, T entry) {
  ring.push_back(std::move(entry));
  while (ring.size() > feed_capacity) ring.pop_front();
}

void apply_elimination(MatchView& view, const ServerMessage::Eliminated& e, double now) {
  const bool local_victim = view.you && *view.you == e.victim;
  FeedPart victim{actor_display_name(view, e.victim),
                  !local_victim && on_local_team(view, e.victim) ? FeedRole::team_victim : FeedRole::victim};
  auto words = [](std::string_view text) { return FeedPart{std::string(text), FeedRole::plain}; };
  std::vector<FeedPart> parts;
  const bool by_someone = e.by && (e.cause == EliminationCause::player || e.cause == EliminationCause::bot);
  if (by_someone) {
    FeedRole role = FeedRole::killer;
    if (view.you && *view.you == *e.by) {
      role = FeedRole::local_killer;
    } else if (on_local_team(view, *e.by)) {
      role = FeedRole::team_killer;
    }
    parts.push_back(FeedPart{actor_display_name(view, *e.by), role});
    parts.push_back(words(" eliminated "));
    parts.push_back(std::move(victim));
  } else {
    std::string_view tail = " fell to their elimination";  // a player cause without a killer, and falls
    if (e.cause == EliminationCause::bot) tail = " was eliminated";
    if (e.cause == EliminationCause::storm) tail = " was lost in the storm";
    parts.push_back(std::move(victim));
    parts.push_back(words(tail));
  }
  std::string line;
  for (const FeedPart& part : parts) line += part.text;
  push_capped(view.feed_lines, std::move(line));
  push_capped(view.feed_events, FeedEvent{std::move(parts), view.applied, now});
}

void apply_items_changed(MatchView& view, std::vector<Item>& changed) {
  for (Item& item : changed) {
    auto same = std::find_if(view.items.begin(), view.items.end(),
                             [&item](const Item& stored) { return stored.id == item.id; });
    if (item.kind == ItemKind::pickup && item.opened) {
      // A taken pick-up is gone from the ground.
      if (same != view.items.end()) view.items.erase(same);
    } else if (same != view.items.end()) {
      *same = std::move(item);
    } else {
      view.items.push_back(std::move(item));
    }
  }
}

// The records of a list that hold a float that is not finite, named for the report.
template <class T, class Name>
void name_non_finite(const std::vector<T>& records, Name name, std::vector<std::string>& out) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!all_finite(records[i])) out.push_back(name(records[i], i));
  }
}

template <class T>
void drop_non_finite(std::vector<T>& records) {
  std::erase_if(records, [](const T& record) { return !all_finite(record); });
}

// How many parts a report names before it only counts the rest.
constexpr std::size_t report_named_parts = 3;

// What a message lost, named for the report. A part left out for a number that is not
// finite is named alone; any other carries its reason, and the report's opening says
// that some numbers were out of bounds.
struct LeftOut {
  std::vector<std::string> parts;
  bool out_of_bounds = false;

  void add_out_of_bounds(std::string part, std::string_view why) {
    parts.push_back(std::move(part) + " (" + std::string(why) + ")");
    out_of_bounds = true;
  }
};

constexpr std::string_view beyond_reach = "beyond the island's reach";

// Leaves out the records that place something beyond the island's reach, naming each.
template <class T, class Name>
void drop_out_of_reach(std::vector<T>& records, Name name, LeftOut& left_out) {
  for (const T& record : records) {
    if (!within_reach(record)) left_out.add_out_of_bounds(name(record), beyond_reach);
  }
  std::erase_if(records, [](const T& record) { return !within_reach(record); });
}

// Whether a received place may be kept: one with a number that is not finite was named
// already; one beyond the island's reach is named here.
bool place_kept(bool finite, bool within, std::string_view part, LeftOut& left_out) {
  if (!finite) return false;
  if (!within) left_out.add_out_of_bounds(std::string(part), beyond_reach);
  return within;
}

std::string actor_part(const Actor& actor) { return "actor " + std::to_string(actor.id); }
std::string item_part(const Item& item) { return "item " + std::to_string(item.id); }

void name_non_finite_parts(const ServerMessage& message, std::vector<std::string>& parts) {
  const auto by_id = [](std::string_view kind) {
    return [kind](const auto& record, std::size_t) { return std::string(kind) + " " + std::to_string(record.id); };
  };
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ServerMessage::Props>) {
          name_non_finite(m.props, [](const PropState&, std::size_t i) { return "prop " + std::to_string(i + 1); },
                          parts);
        } else if constexpr (std::is_same_v<M, ServerMessage::Welcome>) {
          if (!all_finite(m.spawn)) parts.emplace_back("the spawn");
          if (!std::isfinite(m.time)) parts.emplace_back("the time");
          if (m.bus && !all_finite(*m.bus)) parts.emplace_back("the bus route");
        } else if constexpr (std::is_same_v<M, ServerMessage::State>) {
          if (!std::isfinite(m.time)) parts.emplace_back("the time");
          name_non_finite(m.actors, by_id("actor"), parts);
          if (m.storm && !all_finite(*m.storm)) parts.emplace_back("the storm");
        } else if constexpr (std::is_same_v<M, ServerMessage::Items> ||
                             std::is_same_v<M, ServerMessage::ItemsChanged>) {
          name_non_finite(m.items, by_id("item"), parts);
        } else if constexpr (std::is_same_v<M, ServerMessage::Builds>) {
          name_non_finite(m.pieces, by_id("piece"), parts);
        } else if constexpr (std::is_same_v<M, ServerMessage::Inventory>) {
          if (!all_finite(m.inventory)) parts.emplace_back("the item use");
        } else if constexpr (std::is_same_v<M, ServerMessage::Hit>) {
          if (!std::isfinite(m.damage)) parts.emplace_back("the damage");
        } else if constexpr (std::is_same_v<M, ServerMessage::Teleport>) {
          if (!all_finite(m.pos)) parts.emplace_back("the position");
        }
      },
      message.body);
}

std::optional<std::string> left_out_report(std::string_view tag, const LeftOut& left_out) {
  const std::vector<std::string>& parts = left_out.parts;
  if (parts.empty()) return std::nullopt;
  std::string text = left_out.out_of_bounds ? "the match server sent numbers that are not finite or out of bounds"
                                            : "the match server sent numbers that are not finite";
  text += "; left out of its \"";
  text += tag;
  text += "\" message: ";
  for (std::size_t i = 0; i < parts.size() && i < report_named_parts; ++i) {
    if (i != 0) text += ", ";
    text += parts[i];
  }
  if (parts.size() > report_named_parts) text += " and " + std::to_string(parts.size() - report_named_parts) + " more";
  return text;
}

// Names the states left out for their time. Each is told apart from the message being
// applied (which may be a true state that showed it to be odd) by the time it carried;
// past the first, they are counted.
std::optional<std::string> off_clock_report(const std::vector<OffClockState>& states) {
  if (states.empty()) return std::nullopt;
  const OffClockState& first = states.front();
  std::string time;
  json::append_f64(time, first.time);
  std::string text = "the match server sent a state stamped " + time + ", " + (first.ahead ? "ahead of" : "behind") +
                     " the match clock; it was left out";
  if (states.size() > 1) text += " (and " + std::to_string(states.size() - 1) + " more off the clock)";
  return text;
}

}  // namespace

std::optional<std::string> non_finite_report(const ServerMessage& message) {
  LeftOut left_out;
  name_non_finite_parts(message, left_out.parts);
  return left_out_report(server_message_tag(message), left_out);
}

bool apply_server_message(MatchView& view, ServerMessage message, double now) {
  ++view.applied;
  // What holds a number that is not finite is left out below; only a message the reader
  // flagged is searched, so the offline match's own messages cost nothing more.
  const bool checked = message.non_finite;
  LeftOut left_out;
  if (checked) name_non_finite_parts(message, left_out.parts);
  bool taken = true;
  std::optional<std::string> off_clock;  // a state shown to be off the match clock
  std::visit(
      [&view, now, checked, &left_out, &taken, &off_clock](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ServerMessage::Welcome>) {
          if (m.protocol != protocol_version) {
            view.error = "the match server speaks protocol " + std::to_string(m.protocol) + ", this page speaks " +
                         std::to_string(protocol_version);
          }
          view.you = m.you;
          view.match_id = std::move(m.match_id);
          if (place_kept(!checked || all_finite(m.spawn), within_reach(m.spawn), "the spawn", left_out)) {
            view.spawn = m.spawn;
          }
          if (!m.bus || place_kept(!checked || all_finite(*m.bus), within_reach(*m.bus), "the bus route", left_out)) {
            view.bus = m.bus;
          }
          view.admin = m.admin;
          view.team = m.team;
          view.mode = m.mode;
          welcome_clock(view.bridge, m.time, now);
        } else if constexpr (std::is_same_v<M, ServerMessage::State>) {
          if (checked) drop_non_finite(m.actors);
          drop_out_of_reach(m.actors, actor_part, left_out);
          for (Actor& actor : m.actors) cap_actor_name(actor.name);
          const SnapshotOffer offer = push_snapshot(view.bridge, m.time, now, std::move(m.actors));
          off_clock = off_clock_report(offer.left_out);
          // The states the bridge kept now are named, held ones the clock came to
          // among them: later feed lines may name their actors.
          for (const double time : offer.kept) {
            if (const Snapshot* kept = kept_snapshot(view.bridge, time)) {
              for (const Actor& actor : kept->actors) view.actors.remember(actor.id, actor.name, actor.team);
            }
          }
          // Only a state kept on arrival as the newest speaks for the match: one left
          // out is left out whole, and one kept before the newest is older than what
          // the view already took.
          taken = offer.fate == StateFate::kept;
          if (!taken) return;
          if (!m.storm || place_kept(!checked || all_finite(*m.storm), within_reach(*m.storm), "the storm", left_out)) {
            view.storm = m.storm;
          }
          view.players_left = m.players_left;
        } else if constexpr (std::is_same_v<M, ServerMessage::Items>) {
          if (checked) drop_non_finite(m.items);
          drop_out_of_reach(m.items, item_part, left_out);
          view.items = std::move(m.items);
        } else if constexpr (std::is_same_v<M, ServerMessage::ItemsChanged>) {
          if (checked) drop_non_finite(m.items);
          drop_out_of_reach(m.items, item_part, left_out);
          apply_items_changed(view, m.items);
        } else if constexpr (std::is_same_v<M, ServerMessage::Eliminated>) {
          apply_elimination(view, m, now);
        } else if constexpr (std::is_same_v<M, ServerMessage::End>) {
          view.end = m;
        } else if constexpr (std::is_same_v<M, ServerMessage::Error>) {
          view.error = std::move(m.reason);
        } else if constexpr (std::is_same_v<M, ServerMessage::Teleport>) {
          // The online match moves the player; only what it left out is told here.
          place_kept(!checked || all_finite(m.pos), within_reach(m.pos), "the position", left_out);
        }
      },
      message.body);
  std::optional<std::string> report = left_out_report(server_message_tag(message), left_out);
  if (off_clock) report = report ? *off_clock + "; " + *report : *off_clock;
  if (report) view.dropped_numbers = std::move(report);
  return taken;
}

}  // namespace tavorin::protocol
