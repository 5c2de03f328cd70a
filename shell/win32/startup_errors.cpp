/*
 * Turns the text of a start-up error into Japanese advice and into a log entry.
 * startupFailureAdvice searches the error for known phrases and falls back to general advice when
 * none is found. startupLogEntry only formats what it is given: the caller supplies the time and
 * writes the result.
 */
#include "shell/win32/startup_errors.hpp"

namespace orvask {

namespace {

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

constexpr char kRestart[] = "Orvask をもう一度起動してください。";

}  // namespace

std::optional<std::string> startupFailureAdvice(std::string_view error,
                                                std::string_view programFolder) {
  if (has(error, "WebView2 runtime not installed")) return std::nullopt;
  const std::string folder(programFolder);
  // Must come before the "web view" test: an error saying that WebView2Loader.dll "lacks the web
  // view's entry points" matches both.
  if (has(error, "WebView2Loader.dll")) {
    // Missing beside the program (a zip's exe copied alone) or not the loader it should be.
    const bool missing = has(error, "cannot load");
    return std::string(missing ? "Orvask の起動に必要な WebView2Loader.dll が見つかりません。"
                               : "WebView2Loader.dll が壊れているか、別の版のものです。") +
           "\n\nWebView2Loader.dll は orvask.exe と同じフォルダー (" + folder +
           ") に必要です。zip から使うときは Orvask フォルダーを丸ごと展開し、"
           "インストールしたときはインストーラーをもう一度実行してください。";
  }
  if (has(error, "web view")) {
    return std::string(
               "Microsoft Edge WebView2 ランタイムを起動できなかったため、Orvask "
               "のウィンドウを開けませんでした。\n\n"
               "設定 > アプリ で「Microsoft Edge WebView2 Runtime」を修復するか入れ直してから、") +
           kRestart;
  }
  return std::string("Orvask を起動できませんでした。\n\n") + kRestart +
         "繰り返すときは、コンピューターを再起動してからお試しください。";
}

std::string startupLogEntry(std::string_view utcTime, std::string_view advice,
                            std::string_view error) {
  std::string out = std::string(utcTime) + " 起動できませんでした: ";
  // Line breaks become spaces, which keeps the whole error on the entry's unindented head line.
  for (char c : error) out += (c == '\r' || c == '\n') ? ' ' : c;
  out += "\r\n";
  std::string_view rest = advice;
  while (!rest.empty()) {
    const std::size_t cut = rest.find('\n');
    const std::string_view line = rest.substr(0, cut);
    if (!line.empty()) out += "  " + std::string(line) + "\r\n";
    // Without the npos check, cut + 1 would wrap to 0 and the last line would be added forever.
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  return out;
}

}  // namespace orvask
