// Any bytes read back as a transfer record: the reader never fails on them, and a
// record that reads is written and reads again to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/downloader/downloader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavorin::services;
  auto record = parse_download_record(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!record) return 0;
  auto again = parse_download_record(write_download_record(*record));
  if (!again || again->url != record->url || again->result_file != record->result_file ||
      again->bytes_received != record->bytes_received || again->total_bytes != record->total_bytes ||
      again->validator != record->validator) {
    std::abort();
  }
  return 0;
}
