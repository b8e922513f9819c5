#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "runtime/http/HttpFields.h"
#include "runtime/http/HttpHelper.h"
#include "runtime/http/HttpRequestHeaderModifier.h"
#include "runtime/http/HttpRequestModifier.h"
#include "runtime/http/HttpRequestMultipartFormModifier.h"
#include "runtime/http/HttpRequestStringBodyModifier.h"
#include "runtime/http/HttpRequestURLEncodedFormModifier.h"
#include "tests/runtime/HttpTestSupport.h"
#include "tests/support/TempDir.h"

namespace quenda {
namespace {

using test::raised;

std::string bodyText(const std::optional<Bytes>& body) {
    return body ? std::string(body->begin(), body->end()) : "(null)";
}

// A modifier that only carries header rules.
std::shared_ptr<HttpRequestModifier> headers(HttpRequestModifier::HeaderModifierList rules) {
    auto modifier = std::make_shared<HttpRequestModifier>();
    modifier->setHeaderModifiers(std::move(rules));
    return modifier;
}

TEST(HttpRequestBuilding, PassesInListOrder) {
    // No modifiers: URL, method and a zero-length body.
    auto plain = HttpHelper::buildRequest("http://example.test/a", "PUT", {});
    EXPECT_EQ(plain->url(), "http://example.test/a");
    EXPECT_EQ(plain->httpMethod(), "PUT");
    ASSERT_TRUE(plain->httpBody().has_value());
    EXPECT_TRUE(plain->httpBody()->empty());

    // The last body modifier wins, and an empty form erases the body before it.
    auto erased = HttpHelper::buildRequest("http://example.test/", "POST",
                                           {std::make_shared<HttpRequestStringBodyModifier>("text"),
                                            std::make_shared<HttpRequestURLEncodedFormModifier>(
                                                HttpRequestURLEncodedFormModifier::ParamMap{})});
    EXPECT_FALSE(erased->httpBody().has_value());

    // The later rule for the same field wins; a null value removes the field.
    auto request = HttpHelper::buildRequest(
        "http://example.test/", "GET",
        {headers({HttpRequestHeaderModifier::modifierWithKey("X-A", "1"),
                  HttpRequestHeaderModifier::modifierWithKey("X-B", "keep")}),
         headers({HttpRequestHeaderModifier::modifierWithKey("x-a", "2"),
                  HttpRequestHeaderModifier::modifierWithKey("X-B", std::nullopt), nullptr})});
    EXPECT_EQ(request->valueForHTTPHeaderField("X-A"), "2");
    EXPECT_FALSE(request->valueForHTTPHeaderField("X-B").has_value());
    EXPECT_EQ(request->allHTTPHeaderFields().size(), 1u);
}

TEST(HttpRequestBuilding, RefusesNoURLAndBrokenHeaderFields) {
    struct DropURL : HttpRequestModifier {
        std::string modifyURL(const std::string&) override { return {}; }
    };
    Exception noURL = raised([] {
        HttpHelper::buildRequest("http://example.test/", "GET", {std::make_shared<DropURL>()});
    });
    EXPECT_EQ(noURL.name(), "Failed to build url request.");
    EXPECT_EQ(noURL.reason(), "Url is empty.");

    const std::vector<std::pair<std::string, std::string>> broken = {
        {"X-Ok", "a\r\nX-Injected: 1"},
        {"X-Ok", "a\nb"},
        {"X-Bad\r\n", "v"},
        {"X-Bad: y", "v"},
        {"", "v"},
        {"X-Ok", std::string("a\0b", 3)}};
    for (const auto& [name, value] : broken) {
        Exception e = raised([&] {
            HttpHelper::buildRequest(
                "http://example.test/", "GET",
                {headers({HttpRequestHeaderModifier::modifierWithKey(name, value)})});
        });
        EXPECT_EQ(e.name(), "Failed to build url request.") << name;
        // The header road refuses them as well, before anything is sent.
        Exception road = raised([&] {
            HttpHelper::sendRequest("http://127.0.0.1:9/", "GET", HeaderFields{{name, value}},
                                    std::nullopt, nullptr);
        });
        EXPECT_EQ(road.name(), "Failed to build url request.") << name;
    }
}

TEST(HttpRequestURLEncodedForm, PercentEncodesKeysAndValues) {
    auto request = HttpHelper::buildRequest(
        "http://example.test/", "POST",
        {std::make_shared<HttpRequestURLEncodedFormModifier>(
            HttpRequestURLEncodedFormModifier::ParamMap{{"a&b", "c"}, {"k", "v=1"}})});
    EXPECT_EQ(bodyText(request->httpBody()), "a%26b=c&k=v%3D1");
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"),
              "application/x-www-form-urlencoded");
}

TEST(HttpRequestMultipartForm, WritesPartsByteForByte) {
    using M = HttpRequestMultipartFormModifier;
    auto empty = std::make_shared<M>(M::ParamMap{}, M::FileDataMap{});
    EXPECT_TRUE(std::regex_match(
        empty->boundary(),
        std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_EQ(bodyText(empty->modifyBodyData(Bytes{'x'})), "--" + empty->boundary() + "--");

    auto one = std::make_shared<M>(M::ParamMap{{"a", "1"}}, M::FileDataMap{});
    const std::string B = one->boundary();
    EXPECT_NE(B, empty->boundary());
    EXPECT_EQ(
        bodyText(one->modifyBodyData(std::nullopt)),
        "--" + B + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + B + "--");

    auto files = std::make_shared<M>(
        M::ParamMap{{"q\"x", "v"}},
        M::FileDataMap{{"file", {"say \"hi\".bin", Bytes{0, '\r', '\n', 0xff}}}});
    const std::string F = files->boundary();
    EXPECT_EQ(
        bodyText(files->modifyBodyData(std::nullopt)),
        "--" + F + "\r\nContent-Disposition: form-data; name=\"q%22x\"\r\n\r\nv\r\n" + "--" + F +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"say %22hi%22.bin\"\r\n" +
            "Content-Type: application/octet-stream; charset=utf-8\r\n\r\n" +
            std::string("\0\r\n\xff", 4) + "\r\n--" + F + "--");
    auto request = HttpHelper::buildRequest("http://example.test/", "POST", {files});
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"),
              "multipart/form-data; boundary=" + F);

    // A name that would break the part head is refused, not written.
    const std::vector<std::shared_ptr<M>> broken = {
        std::make_shared<M>(M::ParamMap{{"a\r\nX: y", "v"}}, M::FileDataMap{}),
        std::make_shared<M>(M::ParamMap{}, M::FileDataMap{{"f\n", {"n", {}}}}),
        std::make_shared<M>(M::ParamMap{}, M::FileDataMap{{"f", {"evil\r\n.bin", {}}}}),
    };
    for (const auto& modifier : broken) {
        EXPECT_EQ(raised([&] { modifier->modifyBodyData(std::nullopt); }).name(),
                  "Failed to build url request.");
    }
}

TEST(HttpRequestMultipartForm, ReadsFilesAndSkipsMissingOnes) {
    test::TempDir dir;
    const auto path = dir.path() / "report.txt";
    std::ofstream(path, std::ios::binary) << "contents";
    using M = HttpRequestMultipartFormModifier;
    M modifier(M::ParamMap{}, M::FilePathMap{{"file", path.string()},
                                             {"gone", (dir.path() / "missing").string()},
                                             {"folder", dir.path().string()}});
    ASSERT_EQ(modifier.fileDataMap().size(), 1u);
    const auto& entry = modifier.fileDataMap().at("file");
    EXPECT_EQ(entry.fileName, "report.txt");
    EXPECT_EQ(std::string(entry.fileContentData.begin(), entry.fileContentData.end()), "contents");
}

TEST(HttpFields, RedactsSecrets) {
    const HeaderFields fields{{"Cookie", "sid=abc"},           {"Set-Cookie", "sid=abc; Path=/"},
                              {"Authorization", "Bearer xyz"}, {"X-Auth-Token", "t0k"},
                              {"Content-Type", "text/plain"},  {"X-Api-Key", "k"}};
    const HeaderFields out = HttpFields::redacted(fields);
    EXPECT_EQ(out.at("Cookie"), "<redacted 7 bytes>");
    EXPECT_EQ(out.at("Set-Cookie"), "<redacted 15 bytes>");
    EXPECT_EQ(out.at("Authorization"), "<redacted 10 bytes>");
    EXPECT_EQ(out.at("X-Auth-Token"), "<redacted 3 bytes>");
    EXPECT_EQ(out.at("X-Api-Key"), "<redacted 1 bytes>");
    EXPECT_EQ(out.at("Content-Type"), "text/plain");
    // The passport's names.
    const HeaderFields passport = HttpFields::redacted(
        {{"zusign", "mac#c2lnbmVk"}, {"KRSID", "k"}, {"sig", "5f"}, {"Design", "flat"}});
    EXPECT_EQ(passport.at("zusign"), "<redacted 12 bytes>");
    EXPECT_EQ(passport.at("KRSID"), "<redacted 1 bytes>");
    EXPECT_EQ(passport.at("sig"), "<redacted 2 bytes>");
    EXPECT_EQ(passport.at("Design"), "flat");

    EXPECT_EQ(HttpFields::redactedURL("https://u:pw@host/p?token=abc&page=2&sessionId=9#frag"),
              "https://<redacted>@host/p?token=<redacted>&page=2&sessionId=<redacted>#frag");
    EXPECT_EQ(HttpFields::redactedURL("http://host/p?a=1"), "http://host/p?a=1");

    const std::vector<std::pair<std::string, std::string>> bodies = {
        {R"({"code":200,"token": "abc\"def","user":{"sessionKey":"k1"},"n":"token"})",
         R"({"code":200,"token": "<redacted>","user":{"sessionKey":"<redacted>"},"n":"token"})"},
        {R"({"accessToken":"cut-in-the-mid)", R"({"accessToken":"<redacted>)"},
        {"user=ann&password=pw&x=1", "user=ann&password=<redacted>&x=1"},
        {R"({"errno":0,"krsid":"k-1","ZUKRSID":"k-2"})",
         R"({"errno":0,"krsid":"<redacted>","ZUKRSID":"<redacted>"})"},
        {"appid=1&krsid=k&tpl=zu&vcodestr=v&sig=5f&signal=1",
         "appid=1&krsid=<redacted>&tpl=zu&vcodestr=<redacted>&sig=<redacted>&signal=1"},
        {"<html>plain</html>", "<html>plain</html>"},
    };
    for (const auto& [body, expected] : bodies) {
        EXPECT_EQ(HttpFields::redactedBody(body), expected);
    }
}

}  // namespace
}  // namespace quenda
