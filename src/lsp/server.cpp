// The server loop: reads the client's messages one at a time and answers
// each; no message, however it is broken, ends the loop but `exit`.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/common.h"
#include "common/version.h"
#include "file_safety/file_safety.h"
#include "src/formater/formater.h"
#include "src/lsp/lsp.h"
#include "src/lsp/private.h"

namespace quorlin::lsp {

namespace {

using detail::Encoding;
using detail::Position;
using nlohmann::json;

// The protocol's error codes.
constexpr int parse_error = -32700;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;
constexpr int internal_error = -32603;
constexpr int server_not_initialized = -32002;

// window/showMessage and window/logMessage types.
constexpr int message_error = 1;
constexpr int message_info = 3;

// A request that cannot be served: the error code and message of its answer.
struct Refusal {
  int code;
  std::string message;
};

// An open document as the client last described it; the file on disk is not read for its text.
struct Document {
  std::string text;
  std::int64_t version = 0;
  // The folder of the file it is, or nullopt for a document that is no file.
  std::optional<std::filesystem::path> folder;
};

// Works on one message at a time: run() takes a frame, handle() checks and sorts it, request() or
// notification() does the work, and what is sent leaves through send(). The three flags at the end
// record how far the session has come and decide what is still served.
class Server {
 public:
  Server(int input, int output) : reader_(input), output_(output) {}

  int run() {
    for (;;) {
      detail::FrameReader::Frame frame = reader_.next();
      switch (frame.status) {
        case detail::FrameReader::Status::end:
          // Input that ends without `exit` gives 1 even when `shutdown` came before.
          return 1;
        case detail::FrameReader::Status::broken:
        case detail::FrameReader::Status::oversized:
          log(message_error, "quorlin: a message was skipped: " + frame.problem);
          // The body was not parsed, so no id is known and the answer carries null.
          send_error(json(nullptr), invalid_request, "Invalid message: " + frame.problem);
          continue;
        case detail::FrameReader::Status::message:
          handle(frame.body);
          // Only the `exit` notification sets exited_, so it is looked at after each handled
          // message.
          if (exited_) return shut_down_ ? 0 : 1;
          continue;
      }
    }
  }

 private:
  void handle(const std::string& body) {
    // With `false` as the third argument a syntax error gives a discarded value and does not
    // throw; this call stands outside the try block below.
    json message = json::parse(body, nullptr, false);
    if (message.is_discarded()) {
      send_error(json(nullptr), parse_error, "Parse error: the message is not JSON");
      return;
    }
    json id = nullptr;
    // The id alone tells a request, which must be answered, from a notification, which must not
    // be.
    const bool is_request = message.is_object() && message.contains("id");
    if (is_request) {
      id = message["id"];
      // A null or fractional id is refused too, and the answer then carries null in its place.
      if (!id.is_number_integer() && !id.is_string()) {
        send_error(json(nullptr), invalid_request, "Invalid request: an id is a number or a text");
        return;
      }
    }
    if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
      // An answer to a request of ours (the server sends none that wait for
      // one) is left alone.
      if (message.is_object() && is_request && !message.contains("method")) return;
      send_error(id, invalid_request, "Invalid request: no method");
      return;
    }
    const std::string method = message["method"].get<std::string>();
    // Missing params become an empty object, so a handler that needs a member throws at its at()
    // and the failure is reported as invalid params.
    const json params = message.contains("params") ? message["params"] : json::object();
    try {
      if (is_request) {
        std::optional<Refusal> refusal;
        json result = request(method, params, refusal);
        // A handler refuses by filling `refusal`; the null it returns beside that is then ignored.
        if (refusal) {
          send_error(id, refusal->code, refusal->message);
        } else {
          send(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
        }
      } else {
        notification(method, params);
      }
    } catch (const json::exception& error) {
      // A member missing or of the wrong type.
      fail(is_request, id, invalid_params, method, error.what());
    } catch (const std::exception& error) {
      // json::exception derives from std::exception, so its handler must stay ahead of this one,
      // or wrong params would be answered as internal errors.
      fail(is_request, id, internal_error, method, error.what());
    } catch (...) {
      fail(is_request, id, internal_error, method, "an unexpected failure");
    }
  }

  // The protocol allows no answer to a notification, so its failure can only be told through the
  // log.
  void fail(bool is_request, const json& id, int code, const std::string& method,
            const char* what) {
    std::string message = "quorlin could not serve " + method + ": " + what;
    if (is_request) {
      send_error(id, code, message);
    } else {
      log(message_error, message);
    }
  }

  // The order of the checks matters: `initialize` must get past the test for initialized_, and all
  // else has to pass both state tests. An `initialize` after `shutdown` is still refused, because
  // initialized_ stays true.
  json request(const std::string& method, const json& params, std::optional<Refusal>& refusal) {
    if (method == "initialize") return initialize(params, refusal);
    if (!initialized_) {
      refusal = Refusal{server_not_initialized, "The server was not initialized"};
      return nullptr;
    }
    if (shut_down_) {
      refusal = Refusal{invalid_request, "The server was shut down"};
      return nullptr;
    }
    if (method == "shutdown") {
      // Only the flag changes; the loop keeps reading until `exit`, whose status depends on this
      // flag. The null returned is the result the protocol expects.
      shut_down_ = true;
      return nullptr;
    }
    if (method == "textDocument/formatting") {
      return formatting(params, nullptr, refusal);
    }
    if (method == "textDocument/rangeFormatting") {
      const std::vector<formater::LineRange> ranges{line_range(params.at("range"))};
      return formatting(params, &ranges, refusal);
    }
    if (method == "textDocument/rangesFormatting") {
      std::vector<formater::LineRange> ranges;
      // An empty list still passes a non-null pointer, so it asks for no ranges and not for the
      // whole document.
      for (const json& range : params.at("ranges")) ranges.push_back(line_range(range));
      return formatting(params, &ranges, refusal);
    }
    refusal = Refusal{method_not_found, "Method not found: " + method};
    return nullptr;
  }

  void notification(const std::string& method, const json& params) {
    // Tested before initialized_, so a client can end the server at any time, even without
    // `initialize`.
    if (method == "exit") {
      exited_ = true;
      return;
    }
    // Before initialize a notification is dropped, as the protocol says.
    if (!initialized_) return;
    if (method == "textDocument/didOpen") {
      const json& item = params.at("textDocument");
      const std::string uri = item.at("uri").get<std::string>();
      Document document;
      document.text = item.at("text").get<std::string>();
      document.version = item.value("version", std::int64_t{0});
      // Any other URI, such as that of an unsaved buffer, leaves the folder empty, and the
      // document is formatted with the defaults.
      if (std::optional<std::filesystem::path> path = detail::path_of_uri(uri)) {
        document.folder = path->parent_path();
      }
      // The key is the URI text exactly as sent, so later messages must spell it the same way.
      // Opening it again replaces the earlier document.
      documents_[uri] = std::move(document);
    } else if (method == "textDocument/didChange") {
      const std::string uri = params.at("textDocument").at("uri").get<std::string>();
      Document* document = find(uri);
      if (document == nullptr) {
        log(message_error, "quorlin: a change of a document that is not open: " + uri);
        return;
      }
      // Changes build on each other: the positions of each refer to the text as the one before
      // left it. That is why the line starts are computed anew in every round.
      for (const json& change : params.at("contentChanges")) {
        std::string text = change.at("text").get<std::string>();
        // A change without a range carries the whole new text.
        if (!change.contains("range")) {
          document->text = std::move(text);
          continue;
        }
        const std::vector<std::size_t> starts = detail::line_starts(document->text);
        const std::size_t begin = detail::offset_of(
            document->text, starts, position(change["range"].at("start")), encoding_);
        // An end before the begin is raised to it, or `end - begin` would wrap round to a huge
        // count. With begin 10 and end 7 the text is inserted at 10 and nothing is removed.
        const std::size_t end =
            std::max(begin, detail::offset_of(document->text, starts,
                                              position(change["range"].at("end")), encoding_));
        document->text.replace(begin, end - begin, text);
      }
      // Without a version in the message the known one stays.
      document->version = params.at("textDocument").value("version", document->version);
    } else if (method == "textDocument/didClose") {
      documents_.erase(params.at("textDocument").at("uri").get<std::string>());
    }
    // didSave and the rest change nothing: the settings are looked at anew
    // by every formatting request.
  }

  json initialize(const json& params, std::optional<Refusal>& refusal) {
    if (initialized_) {
      refusal = Refusal{invalid_request, "The server was already initialized"};
      return nullptr;
    }
    // Set once and never cleared, so a second `initialize` cannot switch the encoding while
    // documents are open.
    initialized_ = true;
    encoding_ = Encoding::utf16;
    const json* offered = nullptr;
    // contains() is false for a value that is no object, so a level that is missing or of another
    // type leaves UTF-16 in force.
    if (params.contains("capabilities") && params["capabilities"].contains("general")) {
      const json& general = params["capabilities"]["general"];
      if (general.contains("positionEncodings")) offered = &general["positionEncodings"];
    }
    if (offered != nullptr && offered->is_array()) {
      for (const json& name : *offered) {
        // UTF-8 is taken wherever it stands in the list: an offer of "utf-16", "utf-8" gives utf8.
        if (name == "utf-8") encoding_ = Encoding::utf8;
      }
    }
    // The encoding named here must be the one that offset_of and position_of are given later, or
    // edits would land in the wrong place on lines with non-ASCII text. A `change` of 2 asks for
    // incremental changes, which didChange applies by range.
    json capabilities = {
        {"positionEncoding", encoding_ == Encoding::utf8 ? "utf-8" : "utf-16"},
        {"textDocumentSync",
         {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
        {"documentFormattingProvider", true},
        {"documentRangeFormattingProvider", {{"rangesSupport", true}}},
    };
    return json{{"capabilities", std::move(capabilities)},
                {"serverInfo", {{"name", "quorlin"}, {"version", std::string(common::version)}}}};
  }

  // The edits that format a document, or its statements that touch `ranges`.
  json formatting(const json& params, const std::vector<formater::LineRange>* ranges,
                  std::optional<Refusal>& refusal) {
    const std::string uri = params.at("textDocument").at("uri").get<std::string>();
    Document* document = find(uri);
    if (document == nullptr) {
      refusal = Refusal{invalid_params, "Unknown document: " + uri};
      return nullptr;
    }
    json edits = json::array();
    // Looked up for every request, so an edited settings file takes effect at the next formatting
    // without a restart.
    const detail::SettingsCache::Found found = settings_.for_folder(document->folder);
    // The log gets one line per reading, while the message below is shown at each request for as
    // long as the file stays refused.
    if (found.read_now) {
      log(message_info, found.settings != nullptr ? "quorlin: settings read from " + found.path
                                                  : "quorlin: settings refused: " + found.error +
                                                        " (" + found.path + ")");
    }
    if (found.settings == nullptr) {
      show(message_error, "quorlin could not format " + uri + ": the settings file " + found.path +
                              " was refused: " + found.error);
      // The request still succeeds, with an empty list of edits: the document stays as it is and
      // the user learns the reason from the message shown.
      return edits;
    }
    // A null `ranges` means the whole document. The result is a view that may lie in storage_, so
    // storage_ must be left alone until the edits are built.
    common::Result<std::string_view, formater::TextFailure> formatted =
        ranges == nullptr
            ? formater::format_text_into(*found.settings, document->text, storage_)
            : formater::format_ranges(*found.settings, document->text, *ranges, storage_);
    if (!formatted) {
      const std::string message =
          "quorlin could not format " + uri + ": " + formatted.error().text();
      log(message_error, message);
      show(message_error, message);
      return edits;
    }
    const std::vector<detail::Edit> changes = detail::line_edits(document->text, formatted.value());
    if (changes.empty()) return edits;
    const std::vector<std::size_t> starts = detail::line_starts(document->text);
    // Both ends are positions in the old text, as the protocol wants for a list of edits.
    // document->text is not changed here; the server learns of the applied edits through
    // didChange.
    for (const detail::Edit& change : changes) {
      edits.push_back(json{{"range",
                            {{"start", position_json(document->text, starts, change.begin)},
                             {"end", position_json(document->text, starts, change.end)}}},
                           {"newText", change.text}});
    }
    // A large text's storage is not kept for the next request.
    constexpr std::size_t kept_at_most = 32 * 1024 * 1024;
    // Swapping with an empty string frees the memory, which clear() need not do.
    if (storage_.capacity() > kept_at_most) std::string().swap(storage_);
    return edits;
  }

  // The pointer stays good while other documents come and go, since a std::map does not move its
  // elements; closing this document ends it.
  Document* find(const std::string& uri) {
    auto at = documents_.find(uri);
    return at == documents_.end() ? nullptr : &at->second;
  }

  // A missing member or one that is no number throws, which handle() turns into invalid params.
  static Position position(const json& place) {
    return Position{place.at("line").get<std::uint32_t>(),
                    place.at("character").get<std::uint32_t>()};
  }

  json position_json(std::string_view text, const std::vector<std::size_t>& starts,
                     std::size_t offset) const {
    const Position place = detail::position_of(text, starts, offset, encoding_);
    return json{{"line", place.line}, {"character", place.character}};
  }

  // The lines (from 1) of a protocol range: a range that ends at the start
  // of a line does not take that line in.
  static formater::LineRange line_range(const json& range) {
    const Position start = position(range.at("start"));
    const Position end = position(range.at("end"));
    std::uint32_t last = end.line;
    if (end.character == 0 && end.line > start.line) --last;
    return formater::LineRange{start.line + 1, std::max(start.line, last) + 1};
  }

  // Meant for the user's eyes, where log() writes to the client's log. Both are notifications
  // without an id, so no reply is awaited.
  void show(int type, const std::string& message) {
    send(json{{"jsonrpc", "2.0"},
              {"method", "window/showMessage"},
              {"params", {{"type", type}, {"message", message}}}});
  }

  void log(int type, const std::string& message) {
    send(json{{"jsonrpc", "2.0"},
              {"method", "window/logMessage"},
              {"params", {{"type", type}, {"message", message}}}});
  }

  void send_error(const json& id, int code, const std::string& message) {
    send(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
  }

  // Without the replace handler, dump() would throw on invalid UTF-8, and an error message that
  // names such a path could not be sent.
  void send(const json& message) {
    // Texts that are not UTF-8 (a path's bytes) are sent with U+FFFD.
    const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    // The length counts the bytes of the finished body, after any replacement, and not its
    // characters: an "é" counts as 2.
    std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    frame += body;
    // A client that no longer reads is gone; the loop ends when its input
    // does.
    (void)file_safety::write_all(output_, frame);
  }

  detail::FrameReader reader_;
  int output_;
  bool initialized_ = false;
  bool shut_down_ = false;
  bool exited_ = false;
  Encoding encoding_ = Encoding::utf16;
  // Keyed by URI; an entry lives from didOpen to didClose.
  std::map<std::string, Document> documents_;
  detail::SettingsCache settings_;
  // The formatted text's storage, kept from request to request.
  std::string storage_;
};

}  // namespace

// Both descriptors stay the caller's: nothing here closes them. The call blocks until run()
// returns, and the documents and cached settings go with the Server.
int serve(int input, int output) {
  Server server(input, output);
  return server.run();
}

}  // namespace quorlin::lsp
