// Reading a world snapshot and writing a movement message: a match server sends 20-30
// snapshots a second and the client a movement message every frame.
//
// The snapshot read is measured against its floor in the same run: simdjson's
// On-Demand reader merely walking the same text, every key and every value read as
// what it is and dropped. No reader built on it can be faster; the record read should
// stay within 1.5 times that.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <simdjson.h>

#include "fixtures/match_messages.hpp"
#include "protocol/protocol.hpp"

namespace {

using namespace tavorin;
using Clock = std::chrono::steady_clock;

namespace ondemand = simdjson::ondemand;

// Every member and element under `value`, scalars read by their type and dropped; the
// number of values met, 0 on an error. Nesting is that of the fixture message, a few
// levels. The floor's functions start on a cache line: left where the linker puts them,
// they ran 5 to 8 % apart between builds that changed nothing but the reader.
[[gnu::aligned(64)]] std::size_t walk(ondemand::value value, double& sink) {
  ondemand::json_type type{};
  if (value.type().get(type)) return 0;
  switch (type) {
    case ondemand::json_type::object: {
      ondemand::object object;
      if (value.get_object().get(object)) return 0;
      std::size_t count = 1;
      for (auto member : object) {
        ondemand::field field;
        if (std::move(member).get(field)) return 0;
        sink += static_cast<double>(field.key().raw()[0]);
        count += walk(field.value(), sink);
      }
      return count;
    }
    case ondemand::json_type::array: {
      ondemand::array array;
      if (value.get_array().get(array)) return 0;
      std::size_t count = 1;
      for (auto element : array) {
        ondemand::value item;
        if (std::move(element).get(item)) return 0;
        count += walk(item, sink);
      }
      return count;
    }
    case ondemand::json_type::number: {
      double d = 0;
      if (value.get_double().get(d)) return 0;
      sink += d;
      return 1;
    }
    case ondemand::json_type::string: {
      std::string_view text;
      if (value.get_string().get(text)) return 0;
      sink += static_cast<double>(text.size());
      return 1;
    }
    case ondemand::json_type::boolean: {
      bool b = false;
      if (value.get_bool().get(b)) return 0;
      sink += b ? 1 : 0;
      return 1;
    }
    case ondemand::json_type::null: {
      bool null = false;
      return !value.is_null().get(null) && null ? 1 : 0;
    }
  }
  return 0;
}

// The floor: the whole text walked, from the structural index on. Kept out of line so
// that an instruction count (valgrind --tool=callgrind) finds it beside
// `parse_server_message`.
[[gnu::noinline, gnu::aligned(64)]] std::size_t walk_text(ondemand::parser& parser,
                                                          const simdjson::padded_string& padded, double& sink) {
  ondemand::document document;
  ondemand::value root;
  if (parser.iterate(padded).get(document) || document.get_value().get(root)) return 0;
  return walk(root, sink);
}

// Both reads, turn about in each iteration, so that the load of a shared machine
// falls on both alike.
void read_state(benchmark::State& state) {
  const std::string text = fixtures::state_message_text(static_cast<std::size_t>(state.range(0)));
  const simdjson::padded_string padded(text);
  ondemand::parser parser;
  double sink = 0;
  // Values in the message, as a first walk meets them; every later walk must meet as many.
  const std::size_t values = walk_text(parser, padded, sink);
  double record_seconds = 0;
  double floor_seconds = 0;
  // The fastest iteration of each read as well: on a loaded machine the means wander
  // with whatever else runs, while the least times of the two reads hold steady.
  double record_least = 1e9;
  double floor_least = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto message = protocol::parse_server_message(text);
    benchmark::DoNotOptimize(message);
    const auto middle = Clock::now();
    if (values == 0 || walk_text(parser, padded, sink) != values) {
      state.SkipWithError("simdjson could not walk the message");
      break;
    }
    benchmark::DoNotOptimize(sink);
    const auto end = Clock::now();
    if (!message) {
      state.SkipWithError(message.error().c_str());
      break;
    }
    const double record_time = std::chrono::duration<double>(middle - start).count();
    const double floor_time = std::chrono::duration<double>(end - middle).count();
    record_seconds += record_time;
    floor_seconds += floor_time;
    record_least = std::min(record_least, record_time);
    floor_least = std::min(floor_least, floor_time);
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["values"] = static_cast<double>(values);
  state.counters["record_us"] = record_seconds / n * 1e6;
  state.counters["floor_us"] = floor_seconds / n * 1e6;
  state.counters["record_vs_floor"] = record_seconds / floor_seconds;
  state.counters["least_record_us"] = record_least * 1e6;
  state.counters["least_floor_us"] = floor_least * 1e6;
  state.counters["least_vs_floor"] = record_least / floor_least;
}
BENCHMARK(read_state)->Arg(100)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);

void write_move(benchmark::State& state) {
  const protocol::ClientMessage move{protocol::ClientMessage::Move{4812, {12345.678f, -2345.5f, 1290.25f}, 271.5f, -12.25f, 4}};
  for (auto _ : state) {
    std::string text = protocol::serialize_client_message(move);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(write_move)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\ntargets: read_state record_us < 20 and record_vs_floor <= 1.5; write_move < 2000 ns\n");
  benchmark::Shutdown();
  return 0;
}
