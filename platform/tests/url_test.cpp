/*
 * Checks URL parsing, reference joining and form decoding, and the text forms of IP addresses. A
 * parameterised suite feeds each UrlCase to Url::parse and compares href() with the standard form;
 * a null href means the parse must fail. The other tests read the parts of one URL and resolve
 * references against one base. They also split a form-encoded string and round-trip IPv4 and IPv6
 * texts, including IPv4 addresses embedded in IPv6 ones.
 */
#include <gtest/gtest.h>

#include "platform/ip_address.h"
#include "platform/url.h"

namespace platform {
namespace {

// Plain pointers, so that a null href can mark a case where parsing must fail.
struct UrlCase {
    const char* input;
    const char* href;  // null: the parse fails
};

// An empty fixture that only fixes the parameter type for TEST_P.
class UrlParseTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlParseTest, WritesTheStandardForm) {
    const UrlCase& c = GetParam();
    auto url = Url::parse(c.input);
    if (!c.href) {
        // The streamed message is evaluated only when the check fails, that is when url holds a
        // value, so url->href() never runs on a failed parse.
        EXPECT_FALSE(url) << url->href();
        return;
    }
    // ASSERT ends the test on failure, so the next line never dereferences an empty result;
    // url.error() likewise runs only on failure.
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->href(), c.href);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, UrlParseTest,
    ::testing::Values(
        // IPv4 number notations become dotted decimal.
        UrlCase{"http://0x7f.1/", "http://127.0.0.1/"},
        UrlCase{"http://2130706433/", "http://127.0.0.1/"},
        UrlCase{"http://0177.0.0.1/", "http://127.0.0.1/"},
        UrlCase{"http://0x7f.0.0.1./", "http://127.0.0.1/"},
        UrlCase{"http://1.2.3.4.5/", nullptr}, UrlCase{"http://256.1.1.1/", nullptr},
        // Host names lower-cased (the trailing dot kept), international names in ASCII.
        UrlCase{"HTTP://LOCALHOST./", "http://localhost./"},
        UrlCase{"http://a%41.com/", "http://aa.com/"},
        UrlCase{"http://m\xC3\xBCnchen.de/", "http://xn--mnchen-3ya.de/"},
        UrlCase{"http://M\xC3\x9CNCHEN.de/", "http://xn--mnchen-3ya.de/"},
        // IPv6 in the standard's compressed form; zones are refused.
        UrlCase{"http://[::FFFF:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
        UrlCase{"http://[0:0:0:0:0:0:0:1]:8080/x", "http://[::1]:8080/x"},
        UrlCase{"http://[fe80::1%25eth0]/", nullptr},
        // Spaces and unsafe bytes percent-encoded, a query space as %20.
        UrlCase{"http://x/a b?c d#e f", "http://x/a%20b?c%20d#e%20f"},
        UrlCase{"http://x/\"<>`{}?'", "http://x/%22%3C%3E%60%7B%7D?%27"},
        UrlCase{"http://x/caf\xC3\xA9", "http://x/caf%C3%A9"},
        // Default ports dropped, empty path "/", dot segments resolved.
        UrlCase{"http://x:80", "http://x/"}, UrlCase{"https://x:443/", "https://x/"},
        UrlCase{"https://x:80/", "https://x:80/"}, UrlCase{"http://x/a/../b/./c", "http://x/b/c"},
        UrlCase{"http://x/a/%2E%2e/b", "http://x/b"},
        // Backslashes, slashes, control bytes and outer spaces as the standard reads them.
        UrlCase{"http:\\\\x\\y", "http://x/y"}, UrlCase{"http:x/y", "http://x/y"},
        UrlCase{"  http://x/a\tb\n ", "http://x/ab"},
        // Other schemes are kept opaque; a relative text or no host fails.
        UrlCase{"mailto:a@b", "mailto:a@b"}, UrlCase{"ftp://X/y", "ftp://x/y"},
        UrlCase{"", nullptr}, UrlCase{"/relative", nullptr}, UrlCase{"http://", nullptr},
        UrlCase{"http://x:99999/", nullptr}));

TEST(UrlTest, ReadsParts) {
    // Scheme and host come out lower-cased, while the user name keeps its case, as the href below
    // shows.
    auto url = Url::parse("HTTPS://User:pw@Example.COM:8443/p?q=1#f");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->port_or_default(), 8443);
    EXPECT_EQ(url->path(), "/p");
    EXPECT_EQ(url->query(), "q=1");
    EXPECT_EQ(url->href(), "https://User:pw@example.com:8443/p?q=1#f");
    // With no port in the text, port_or_default falls back to the scheme's default.
    EXPECT_EQ(Url::parse("http://x/")->port_or_default(), 80);
    EXPECT_EQ(Url::parse("").error(), "relative URL without a base");
}

TEST(UrlTest, JoinsReferences) {
    auto base = Url::parse("http://h.com/a/b?x=1#f");
    ASSERT_TRUE(base);
    // The base has both a query and a fragment. A plain segment replaces the last path segment b,
    // an empty reference drops only the fragment, and a fragment-only reference keeps the query.
    const std::pair<const char*, const char*> cases[] = {
        {"/next", "http://h.com/next"},
        {"next", "http://h.com/a/next"},
        {"../c", "http://h.com/c"},
        {"//Other.com/z", "http://other.com/z"},
        {"?q=2", "http://h.com/a/b?q=2"},
        {"#g", "http://h.com/a/b?x=1#g"},
        {"", "http://h.com/a/b?x=1"},
        {"a b", "http://h.com/a/a%20b"},
        {"ftp://p.com/x", "ftp://p.com/x"},
    };
    // ASSERT inside the loop stops at the first reference that fails to join, since its href
    // cannot be read.
    for (const auto& [reference, expected] : cases) {
        auto joined = base->join(reference);
        ASSERT_TRUE(joined) << reference << ": " << joined.error();
        EXPECT_EQ(joined->href(), expected) << reference;
    }
}

TEST(UrlTest, ReadsFormPairs) {
    // Five pieces give four pairs. The empty piece between && is skipped and '+' decodes to a
    // space. A key without '=' gets an empty value, and the malformed escape %zz stays as written.
    auto pairs = parse_form_urlencoded("a=1&&uddg=https%3A%2F%2Fx.com%2F%3Fq%3Da+b&b&c=%zz+");
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[1], std::make_pair(std::string("uddg"), std::string("https://x.com/?q=a b")));
    EXPECT_EQ(pairs[2], std::make_pair(std::string("b"), std::string()));
    EXPECT_EQ(pairs[3], std::make_pair(std::string("c"), std::string("%zz ")));
}

TEST(IpAddressTest, ReadsAndWritesTheStandardForms) {
    // Output is lower-case with the longest zero run compressed, and a single zero group stays. An
    // IPv4-mapped address prints dotted from to_string but in hex from to_url_text.
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"::1", "::1"},
        {"::", "::"},
        {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
        {"::ffff:7f00:1", "::ffff:127.0.0.1"},
        {"fe80::", "fe80::"},
    };
    for (const auto& [text, expected] : cases) {
        auto address = IpAddress::parse(text);
        ASSERT_TRUE(address) << text;
        EXPECT_EQ(address->to_string(), expected) << text;
    }
    EXPECT_EQ(IpAddress::parse("::ffff:127.0.0.1")->to_url_text(), "::ffff:7f00:1");
    // IpAddress::parse takes only bare forms: brackets, a three-part dotted text and a host name
    // all fail.
    EXPECT_FALSE(IpAddress::parse("[::1]"));
    EXPECT_FALSE(IpAddress::parse("1.2.3"));
    EXPECT_FALSE(IpAddress::parse("example.com"));
}

TEST(IpAddressTest, FindsEmbeddedIpv4) {
    // The rows cover the IPv4-mapped, IPv4-compatible, 64:ff9b:: and 2002:: layouts; ::1 is not
    // read as compatible, and a plain IPv4 address has nothing embedded.
    const std::pair<const char*, const char*> cases[] = {
        {"::ffff:10.1.2.3", "10.1.2.3"},   {"::127.0.0.1", "127.0.0.1"},
        {"64:ff9b::a00:1", "10.0.0.1"},    {"2002:c0a8:101::1", "192.168.1.1"},
        {"::1", nullptr},                  {"2001:db8::1", nullptr},
        {"10.0.0.1", nullptr},
    };
    for (const auto& [text, expected] : cases) {
        // Every row's text parses, so the dereference holds; nullptr marks rows that must yield no
        // embedded address.
        auto embedded = IpAddress::parse(text)->embedded_v4();
        if (!expected) {
            EXPECT_FALSE(embedded) << text;
        } else {
            ASSERT_TRUE(embedded) << text;
            EXPECT_EQ(embedded->to_string(), expected) << text;
        }
    }
}

}  // namespace
}  // namespace platform
