// Runtime archive extraction, zip; the oracle is in extract_oracle.hpp.
#include "extract_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vella::fuzz::run_extraction(data, size, vella::fuzz::ArchiveKind::zip);
}
