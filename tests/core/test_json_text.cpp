/*
 * Checks a JSON writer and a reader with a depth limit, mostly by sending one mixed document
 * through both and comparing text or values. A small generator builds nested texts in the writer's
 * own one-line form, so that reading and writing them again must give back the same string. The
 * refusal tests look at messages: they must name the problem without quoting the input. The tests
 * share only a constant and the generator, so their order does not matter.
 */
#include "core/json_text.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zv::core {
namespace {

using Json = nlohmann::ordered_json;

// The keys are out of alphabetical order and the deep number is 2^64 - 1, so sorting the members
// or passing the number through a signed or floating type would change the output.
const char* const MIXED = R"({"z": 1, "a": [true, false, null, -7, 2.5, "x"], "e": {}, "l": [],
                              "n": {"k": {"deep": 18446744073709551615}}, "s": "caf\u00e9 \ud83d\ude00"})";

TEST(JsonText, OneLineForm) {
    // The expected text is the input without its line break: one blank after each comma and colon,
    // and the emoji as a surrogate pair in lower-case hex.
    EXPECT_EQ(json_text(Json::parse(MIXED)),
              R"({"z": 1, "a": [true, false, null, -7, 2.5, "x"], "e": {}, "l": [], )"
              R"("n": {"k": {"deep": 18446744073709551615}}, "s": "caf\u00e9 \ud83d\ude00"})");
    EXPECT_EQ(json_text(Json::object()), "{}");
    EXPECT_EQ(json_text(Json("plain")), "\"plain\"");
}

TEST(JsonText, IndentedForm) {
    EXPECT_EQ(json_text(Json::parse(MIXED), 2), "{\n"
                                                "  \"z\": 1,\n"
                                                "  \"a\": [\n"
                                                "    true,\n"
                                                "    false,\n"
                                                "    null,\n"
                                                "    -7,\n"
                                                "    2.5,\n"
                                                "    \"x\"\n"
                                                "  ],\n"
                                                "  \"e\": {},\n"
                                                "  \"l\": [],\n"
                                                "  \"n\": {\n"
                                                "    \"k\": {\n"
                                                "      \"deep\": 18446744073709551615\n"
                                                "    }\n"
                                                "  },\n"
                                                "  \"s\": \"caf\\u00e9 \\ud83d\\ude00\"\n"
                                                "}");
    // An empty object stays "{}" even with an indent, just like "e" and "l" above.
    EXPECT_EQ(json_text(Json::object(), 2), "{}");
}

TEST(JsonText, BothFormsAreAsciiAndReadBackUnchanged) {
    const Json value = Json::parse(MIXED);
    for (int indent : {-1, 0, 2, 4}) {
        const std::string text = json_text(value, indent);
        // The loop variable is unsigned because a byte such as 0xC3 is negative in a signed char
        // and would pass a check for less than 0x80.
        for (unsigned char c : text)
            ASSERT_LT(c, 0x80) << "indent " << indent;
        EXPECT_EQ(Json::parse(text), value) << "indent " << indent;
        EXPECT_NE(text.back(), '\n');
    }
}

TEST(JsonText, KeysAreEscapedLikeValues) {
    Json value = Json::object();
    value["k\"\xc3\xa9"] = "v";
    EXPECT_EQ(json_text(value), R"({"k\"\u00e9": "v"})");
}

TEST(JsonText, EveryControlCharacterIsEscapedDelIncluded) {
    // The literal is split because b is a hex digit: written together, \x7fb would be read as one
    // escape.
    EXPECT_EQ(json_string("a\x7f"
                          "b"),
              R"("a\u007fb")");
    // The bytes c2 80 and c2 9f are U+0080 and U+009F, the ends of the second control range; the
    // tilde, just below DEL, stays as it is.
    EXPECT_EQ(json_string("\x01\x1f\x7f\xc2\x80\xc2\x9f~"), R"("\u0001\u001f\u007f\u0080\u009f~")");
}

TEST(JsonText, FloatsRoundTrip) {
    const Json value = Json::parse(R"([0.1, 1e100, -1.5e-07, 3.0])");
    EXPECT_EQ(Json::parse(json_text(value)), value);
    // The library treats 3 and 3.0 as equal, so the round trip above would not notice a lost
    // fraction; this compares the text.
    EXPECT_EQ(json_text(Json::parse("3.0")), "3.0");
}

} // namespace
} // namespace zv::core

namespace zv::core {
namespace {

// Objects and arrays alternate, and the second loop closes them in reverse: depth 3 gives {"a":
// [{"a": 1}]}.
std::string nested(int depth, const std::string& inner = "1") {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += i % 2 == 0 ? "{\"a\": " : "[";
    text += inner;
    for (int i = depth - 1; i >= 0; --i)
        text += i % 2 == 0 ? "}" : "]";
    return text;
}

TEST(JsonDocument, NestingDeeperThanTheLimitIsRefused) {
    EXPECT_EQ(json_text(parse_json_document(nested(MAX_JSON_DEPTH))), nested(MAX_JSON_DEPTH));
    // Brackets inside strings, escaped quotes included, are text and do not count.
    const std::string in_string = nested(MAX_JSON_DEPTH, R"("[{\"[{")");
    EXPECT_EQ(json_text(parse_json_document(in_string)), in_string);

    struct Case {
        std::string name;
        std::string text;
    };
    // The last two texts are also invalid JSON, yet all four must give the depth message, so depth
    // is reported ahead of the syntax error.
    const std::vector<Case> too_deep = {
        {"one level too deep", nested(MAX_JSON_DEPTH + 1)},
        {"30,000 levels, valid", nested(30000)},
        {"10 MB of unclosed brackets", std::string(10 * 1024 * 1024, '[')},
        {"too deep and broken after", nested(MAX_JSON_DEPTH + 1) + "}"},
    };
    for (const Case& c : too_deep) {
        try {
            [[maybe_unused]] const Json parsed = parse_json_document(c.text);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const JsonReadError& e) {
            EXPECT_EQ(std::string(e.what()), "is nested deeper than 256 levels") << c.name;
        }
    }
}

TEST(JsonDocument, TextThatIsNotJsonIsRefusedWithoutWhatWasRead) {
    // In turn: no text, a string cut off, an open array, text after a complete value, and a string
    // whose closing quote is escaped.
    for (const std::string text : {"", "{\"api_key\": \"sk-secret", "[1, 2", "{} x", "\"\\\""}) {
        try {
            [[maybe_unused]] const Json parsed = parse_json_document(text);
            ADD_FAILURE() << text << ": no failure";
        } catch (const JsonReadError& e) {
            const std::string message = e.what();
            EXPECT_TRUE(message.starts_with("is not valid JSON: ")) << message;
            EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        }
    }
}

TEST(JsonErrorText, KeepsThePlaceButNotWhatWasRead) {
    // A broken settings file around an API key: the message must not quote the key.
    try {
        [[maybe_unused]] const Json parsed = Json::parse(R"({"api_key": "sk-secret-123)");
        FAIL() << "the text should not parse";
    } catch (const nlohmann::json::exception& e) {
        const std::string text = json_error_text(e);
        EXPECT_NE(text.find("line 1"), std::string::npos) << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_EQ(text.find("[json.exception"), std::string::npos) << text;
    }
}

} // namespace
} // namespace zv::core
