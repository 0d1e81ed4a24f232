/*
 * Turns a failed page load into a sentence for the person and builds the HTML documents shown in
 * the page's place. The sentence is chosen from the error's domain and code, then passed as plain
 * text to the error page. Both kinds of page share one template, which escapes what it is given.
 * Nothing here keeps state: the caller picks the page and counts the attempts behind the retry
 * delay.
 */
#include "shell/error_page.hpp"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>
#include <vector>

#include "shell/gobj.hpp"
#include "url/url.hpp"

namespace corvane::shell {

namespace {

// Replaces the characters that HTML treats as markup, so a host or reason taken from an address is
// shown as text.
std::string escaped(std::string_view text) {
  std::string t(text);
  gchar_ptr e(g_markup_escape_text(t.c_str(), static_cast<gssize>(t.size())));
  return e.get();
}

// A JSON string that is safe inside a <script> element.
std::string script_string(std::string_view text) {
  // The dump is kept to ASCII, and invalid UTF-8 is replaced where the default handler would
  // throw.
  std::string json = nlohmann::json(std::string(text))
                         .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string out;
  for (char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

// Falls back to the whole address when it does not parse or has no host, so the sentence still
// names something.
std::string host_of(std::string_view uri) {
  if (auto u = url::Url::parse(uri); u && !u->host().empty())
    return u->host();
  return std::string(uri);
}

} // namespace

std::string failure_reason(GQuark domain, int code, std::string_view uri, bool network_available) {
  std::string host = host_of(uri);
  constexpr std::string_view kOffline = "Este computador está sem conexão com a rede.";
  if (domain == G_RESOLVER_ERROR) {
    // A failed lookup blames the name only while the network is up; without a network, every
    // lookup fails.
    if (!network_available)
      return std::string(kOffline);
    return "O endereço " + host + " não foi encontrado.";
  }
  if (domain == G_TLS_ERROR) {
    return "Não foi possível estabelecer uma conexão segura com " + host + ".";
  }
  if (domain == G_IO_ERROR) {
    switch (code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
      return "O servidor " + host + " recusou a conexão. Ele pode estar fora do ar.";
    case G_IO_ERROR_TIMED_OUT:
      return "O servidor " + host + " demorou demais para responder.";
    // Reported as offline whatever `network_available` says, since the error itself shows there is
    // no route.
    case G_IO_ERROR_NETWORK_UNREACHABLE:
      return std::string(kOffline);
    case G_IO_ERROR_HOST_UNREACHABLE:
      return "O servidor " + host + " não pode ser alcançado pela rede.";
    case G_IO_ERROR_CONNECTION_CLOSED:
    case G_IO_ERROR_NOT_CONNECTED:
    case G_IO_ERROR_PARTIAL_INPUT:
      return "A conexão com " + host + " foi interrompida.";
    default:
      break;
    }
  }
  // Reached by other error domains and by the I/O codes that left the switch without a sentence.
  if (!network_available)
    return std::string(kOffline);
  return "Ocorreu um erro ao carregar " + host + ".";
}

namespace {

// The program's own pages in a window: a heading, paragraphs and one focused button whose click
// is a plain navigation to `uri`, so the page needs no way into the program.
std::string own_page(std::string_view product, std::string_view heading,
                     const std::vector<std::pair<std::string, bool>>& paragraphs,
                     std::string_view button, std::string_view uri) {
  std::string html;
  html += "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\">";
  // Nothing in these pages loads from anywhere: the network or the page itself failed.
  html += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
          "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">";
  html += "<title>" + escaped(product) + "</title><style>";
  html += "html{height:100%}body{margin:0;min-height:100%;display:flex;align-items:center;"
          "justify-content:center;font:15px/1.5 system-ui,sans-serif;color:#1f2328;"
          "background:#f6f7f9}main{max-width:34em;padding:2em}h1{font-size:1.5em;"
          "font-weight:600;margin:0 0 .5em}p{margin:0 0 1em}.hint{color:#59636e}"
          "button{font:inherit;padding:.5em 1.25em;border-radius:6px;border:1px solid #1f6feb;"
          "background:#1f6feb;color:#fff;cursor:pointer}button:focus-visible{outline:2px solid "
          "#0b3d91;outline-offset:2px}@media (prefers-color-scheme:dark){body{color:#e6edf3;"
          "background:#0d1117}.hint{color:#9198a1}}";
  html += "</style></head><body><main>";
  html += "<h1>" + escaped(heading) + "</h1>";
  for (const auto& [text, hint] : paragraphs)
    html += std::string(hint ? "<p class=\"hint\">" : "<p>") + escaped(text) + "</p>";
  html += "<button id=\"retry\" type=\"button\" autofocus>" + escaped(button) + "</button>";
  // The address goes through script_string and not escaped, because HTML entities are not decoded
  // inside a script.
  html += "</main><script>document.getElementById('retry').addEventListener('click',"
          "function(){location.href=" +
          script_string(uri) + ";});</script></body></html>";
  return html;
}

} // namespace

std::string error_page_html(std::string_view product, std::string_view reason,
                            std::string_view uri) {
  std::string name(product);
  return own_page(product, "Não foi possível conectar ao " + name,
                  {{std::string(reason), false},
                   {"O " + name + " tentará de novo sozinho assim que a conexão voltar.", true}},
                  "Tentar novamente", uri);
}

// The text states two unexpected ends, so the caller must have counted them before showing it.
std::string crash_page_html(std::string_view product, std::string_view uri) {
  return own_page(product, "A página parou de funcionar",
                  {{"A página foi encerrada de forma inesperada duas vezes em pouco tempo.", false},
                   {"Recarregue para abri-la de novo.", true}},
                  "Recarregar", uri);
}

unsigned retry_delay_seconds(unsigned attempt) noexcept {
  constexpr unsigned kFirst = 4;
  constexpr unsigned kLongest = 30;
  // Returning early keeps the shift small; shifting by the width of the type or more is undefined.
  if (attempt >= 4)
    return kLongest;
  // Attempts 0, 1 and 2 give 4, 8 and 16 seconds; attempt 3 gives 32, cut to 30.
  return std::min(kFirst << attempt, kLongest);
}

} // namespace corvane::shell
