/*
 * Fixes the texts shown when a page fails to load, how text and addresses are escaped in the error
 * and crash pages, and how the wait between retries grows. failure_reason chooses a sentence from
 * the error, the address and the network state; error_page_html puts such a sentence and the
 * address to retry into a page. The functions are called with plain values, so no window or
 * connection is needed.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/error_page.hpp"

using corvane::shell::error_page_html;
using corvane::shell::failure_reason;
using corvane::shell::retry_delay_seconds;

TEST(ErrorPage, ReasonNamesWhatFailed) {
  struct Case {
    // An error code has a meaning only within its domain, since the same number can stand for
    // another failure in G_IO_ERROR than in G_RESOLVER_ERROR.
    GQuark domain;
    int code;
    bool online;
    const char* reason;
  };
  // Being offline turns a failed lookup and the general failure into the sentence about the
  // network, and an unreachable network gives it even when `online` is true. The sentences name
  // the host and port but drop the path /x.
  const std::vector<Case> cases = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true,
       "O servidor app.corvane.com.br:8443 recusou a conexão. Ele pode estar fora do ar."},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, true,
       "O endereço app.corvane.com.br:8443 não foi encontrado."},
      // A name that cannot be resolved while the machine has no network means the latter.
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, false,
       "Este computador está sem conexão com a rede."},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, true,
       "Este computador está sem conexão com a rede."},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, true,
       "O servidor app.corvane.com.br:8443 demorou demais para responder."},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, true,
       "Não foi possível estabelecer uma conexão segura com app.corvane.com.br:8443."},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, true,
       "A conexão com app.corvane.com.br:8443 foi interrompida."},
      {G_IO_ERROR, G_IO_ERROR_FAILED, true, "Ocorreu um erro ao carregar app.corvane.com.br:8443."},
      {G_IO_ERROR, G_IO_ERROR_FAILED, false, "Este computador está sem conexão com a rede."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_reason(c.domain, c.code, "https://app.corvane.com.br:8443/x", c.online),
              c.reason)
        << g_quark_to_string(c.domain) << " " << c.code;
  }
}

TEST(ErrorPage, TextAndAddressCannotBreakOutOfThePage) {
  std::string page = error_page_html("Corvane", "O servidor <b>&</b> recusou",
                                     "http://localhost:5173/a\"b</script><script>x()//");
  EXPECT_NE(page.find("Não foi possível conectar ao Corvane"), std::string::npos);
  EXPECT_NE(page.find(">Tentar novamente</button>"), std::string::npos);
  EXPECT_NE(page.find("O servidor &lt;b&gt;&amp;&lt;/b&gt; recusou"), std::string::npos);
  // The address is one script string: no quote or tag of it survives as such.
  EXPECT_NE(
      page.find(R"(location.href="http://localhost:5173/a\"b\u003c/script>\u003cscript>x()//")"),
      std::string::npos);
  EXPECT_EQ(page.find("</script><script>x()"), std::string::npos);
}

TEST(ErrorPage, TheCrashPageOffersAReloadOfItsAddress) {
  std::string page = corvane::shell::crash_page_html("Corvane", "http://localhost:5173/a\"b</");
  EXPECT_NE(page.find("<h1>A página parou de funcionar</h1>"), std::string::npos);
  EXPECT_NE(page.find("autofocus>Recarregar</button>"), std::string::npos);
  // The address ends in a bare "</", so the escape must act on the < itself and not wait for a
  // complete tag.
  EXPECT_NE(page.find(R"(location.href="http://localhost:5173/a\"b\u003c/")"), std::string::npos);
}

TEST(ErrorPage, RetriesBackOffToHalfAMinute) {
  std::vector<unsigned> delays;
  for (unsigned attempt = 0; attempt < 7; ++attempt)
    delays.push_back(retry_delay_seconds(attempt));
  // The wait starts at 4 seconds and doubles with each attempt: 4, 8, 16, and then 32 is cut to
  // 30.
  EXPECT_EQ(delays, (std::vector<unsigned>{4, 8, 16, 30, 30, 30, 30}));
  // Doubling a thousand times would overflow an unsigned, so the limit must hold for large attempt
  // numbers as well.
  EXPECT_EQ(retry_delay_seconds(1000), 30u);
}
