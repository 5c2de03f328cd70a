// JSON forms of the records: reading the data-file document (or a bare array of records), reading
// single records for the bridge, and writing the document form.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.hpp"
#include "store/json_reader.hpp"
#include "store/json_writer.hpp"
#include "store/snippet.hpp"

namespace orvask {

// Reads a data file or import file: the text, trimmed of Unicode white space, is either a JSON
// array of records or a DataFile object (or null). Records come back in file order, exactly as
// read. An empty text gives no records. The error is the reader's own description.
[[nodiscard]] Result<std::vector<Snippet>> parseSnippetsJSON(std::string_view bytes);

// The most records one document's list may hold. A real collection has dozens to thousands; a
// million is a thousand times that and still opens in seconds, while a list above it can only be
// a damaged or hostile file, whose records would each cost far more memory than their few bytes
// of text (every one is repaired into a full record). A list beyond it fails the read.
inline constexpr std::int64_t kMaxSnippets = 1'000'000;
// The text of that failure.
std::string tooManySnippetsMessage();

// Reads a document by the same rules as parseSnippetsJSON but hands each record to `take` as soon
// as it is read, so a caller that keeps only some of them never holds the rest. `take` may move
// from the record. `restart` is called when a later "snippets" member replaces the list read so
// far: the caller drops what it took. On failure some records may already have been taken, and
// the caller must drop them all, as parseSnippetsJSON gives no partial result.
[[nodiscard]] Status visitSnippetsJSON(std::string_view bytes, const std::function<void()>& restart,
                                       const std::function<void(Snippet&)>& take);

// Reads one record (an object, or null for an empty record) into `out` over what it holds.
[[nodiscard]] Status readSnippet(JsonReader& r, Snippet& out, const MemberPath& path);
[[nodiscard]] Status readSnippetInput(JsonReader& r, SnippetInput& out, const MemberPath& path);

void writeSnippet(JsonWriter& w, const Snippet& s);

// The document form of a DataFile: two-space layout, members in record order, ending in exactly
// one line feed.
std::string encodeDocument(const DataFile& doc);
// The same from its parts, so a caller need not copy its records into a DataFile.
std::string encodeDocument(std::int64_t version, std::string_view exportedAt,
                           std::span<const Snippet> snippets);
// The same text in `parts` consecutive pieces split at records, handed to `sink` in order, each
// as soon as it and those before it are done; the pieces after the first are encoded on helper
// threads meanwhile (or on this one when no thread can be had). For large collections, where
// encoding takes milliseconds: the caller writes one piece while the next are encoded. Stops at
// the first piece `sink` refuses and gives false; throws std::bad_alloc as encodeDocument.
bool encodeDocumentParts(std::int64_t version, std::string_view exportedAt,
                         std::span<const Snippet> snippets, std::size_t parts,
                         const std::function<bool(std::string_view)>& sink);

}  // namespace orvask
