#pragma once
// Addresses and failure summaries of build-file downloads.

#include <string>
#include <string_view>
#include <vector>

namespace vella::sync {

// A server's given download path ("/download/…") as it is sent: its separators, query
// and escapes stay; what cannot stand in an address (blanks, "#", controls, non-ASCII,
// a stray "%") is escaped, so only "?" ends the path.
std::string encode_download_path(std::string_view url);

// One download address per source, in source order. A `url` of at least 10 bytes that
// begins with "/download/" is appended to each base; otherwise
// "{base}/download/{relative path}?mode={pack id}". Path segments and the query value
// are percent-encoded; a given `url` keeps its "/" and "?" structure and its escapes.
std::vector<std::string> build_file_urls(const std::vector<std::string>& sources, std::string_view url,
                                         std::string_view relative_path, std::string_view pack_id);

// One "{origin} — {last error}" text per source whose last error is not empty, in
// source order; a leading "Server returned status " is dropped from the error.
std::vector<std::string> summarize_download_errors(const std::vector<std::string>& source_urls,
                                                   const std::vector<std::string>& last_errors);

}  // namespace vella::sync
