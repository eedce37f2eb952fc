/*
 * Feeds raw message text to decodePageMessage and checks its outcomes: a decoded call or event, a
 * refusal with a reason, or a refusal marked foreign because the secret does not match. The
 * expected errors also fix an order: text nested too deeply is refused before its secret counts,
 * and text that is no JSON object is reported as such and not as foreign. The depth counter and
 * the secret comparison are then tested directly.
 */
#include "shell/page_message.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

using nlohmann::json;

// One repeated character at a fixed length makes it easy to build near misses, such as the same
// secret with an "x" added.
const std::string kSecret(64, 'a');

// deep(3) gives "[[[1]]]".
std::string deep(size_t levels, const std::string& inner = "1") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// A comma is placed before `rest`, so it must hold at least one member; otherwise the text is not
// valid JSON.
std::string withSecret(const std::string& rest) { return R"({"secret":")" + kSecret + "\"," + rest + "}"; }

TEST(PageMessage, CallsAndEventsAreDecoded) {
    auto call = decodePageMessage(withSecret(R"("kind":"call","name":"Greet","args":["a",{"b":[1]}])"), kSecret);
    // ASSERT, because the lines below dereference the message.
    ASSERT_TRUE(call.message) << call.error;
    EXPECT_EQ(call.message->kind, PageMessage::Kind::Call);
    EXPECT_EQ(call.message->name, "Greet");
    // Compared as parsed values, so spacing and key order in the text do not matter.
    EXPECT_EQ(call.message->args, json::parse(R"(["a",{"b":[1]}])"));

    // Missing or null arguments are an empty list; the dispatcher fills in zero values.
    for (const char* rest :
         {R"("kind":"call","name":"GetVersion")", R"("kind":"call","name":"GetVersion","args":null)"}) {
        auto bare = decodePageMessage(withSecret(rest), kSecret);
        ASSERT_TRUE(bare.message) << rest;
        EXPECT_EQ(bare.message->args, json::array());
    }

    auto event =
        decodePageMessage(withSecret(R"("kind":"event","name":"sendTranslationSetting","data":["ko-KR",2])"), kSecret);
    ASSERT_TRUE(event.message) << event.error;
    EXPECT_EQ(event.message->kind, PageMessage::Kind::Event);
    EXPECT_EQ(event.message->name, "sendTranslationSetting");
    ASSERT_EQ(event.message->data.size(), 2u);
    EXPECT_EQ(event.message->data[0], "ko-KR");
    // A missing data list is read as an empty one, as with the arguments of a call.
    auto noData = decodePageMessage(withSecret(R"("kind":"event","name":"x")"), kSecret);
    ASSERT_TRUE(noData.message);
    EXPECT_TRUE(noData.message->data.empty());
}

TEST(PageMessage, MessagesWithoutThisRunsSecretAreForeign) {
    // The near misses include no secret, another one of equal length, one that is a character too
    // long, a number, and the right secret wrapped in a list.
    const std::string cases[] = {
        R"({"kind":"call","name":"GetVersion","args":[]})",
        R"({"secret":")" + std::string(64, '0') + R"(","kind":"call","name":"GetVersion"})",
        R"({"secret":")" + kSecret + R"(x","kind":"call","name":"GetVersion"})",
        R"({"secret":"","kind":"call","name":"GetVersion"})",
        R"({"secret":7,"kind":"call","name":"GetVersion"})",
        R"({"secret":[")" + kSecret + R"("],"kind":"call","name":"GetVersion"})",
    };
    for (const auto& text : cases) {
        auto d = decodePageMessage(text, kSecret);
        EXPECT_FALSE(d.message) << text;
        EXPECT_TRUE(d.foreign) << text;
        // The text is the same for each case, so the reply does not tell how the secret differed.
        EXPECT_EQ(d.error, "refused: only the app's own page can call the backend");
    }
}

// Whatever the text, decoding answers with a reason: no exception, no crash.
TEST(PageMessage, MalformedMessagesAreRefusedWithAReason) {
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "not a JSON object"},
        {"not json", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {"\"text\"", "not a JSON object"},
        {R"({"secret":"a)", "not a JSON object"},
        {"{\"secret\":\"\xff\"}", "not a JSON object"},  // not UTF-8
        {withSecret(R"("name":"GetVersion")"), "a message needs a kind"},
        {withSecret(R"("kind":1,"name":"GetVersion")"), "a message needs a kind"},
        {withSecret(R"("kind":["call"],"name":"GetVersion")"), "a message needs a kind"},
        {withSecret(R"("kind":null,"name":"GetVersion")"), "a message needs a kind"},
        {withSecret(R"("kind":"call")"), "a message needs a name"},
        {withSecret(R"("kind":"call","name":5)"), "a message needs a name"},
        {withSecret(R"("kind":"call","name":{"a":1})"), "a message needs a name"},
        {withSecret(R"("kind":"event","name":null)"), "a message needs a name"},
        {withSecret(R"("kind":"other","name":"x")"), "unknown message kind"},
        {withSecret(R"("kind":"call","name":"Greet","args":"a")"), "a call's arguments must be a list"},
        {withSecret(R"("kind":"call","name":"Greet","args":{"0":"a"})"), "a call's arguments must be a list"},
        {withSecret(R"("kind":"event","name":"x","data":"a")"), "an event's data must be a list"},
        {withSecret(R"("kind":"event","name":"x","data":7)"), "an event's data must be a list"},
    };
    for (const auto& c : cases) {
        auto d = decodePageMessage(c.text, kSecret);
        EXPECT_FALSE(d.message) << c.text;
        // These either carry the right secret or are not a JSON object at all, so none may be
        // marked foreign.
        EXPECT_FALSE(d.foreign) << c.text;
        EXPECT_EQ(d.error, c.error) << c.text;
    }
}

TEST(PageMessage, NestingIsCappedBeforeAnythingIsBuilt) {
    // The number is written out here, while the limit checks below use kMaxMessageDepth. Whoever
    // changes the constant has to look at this text too.
    const std::string tooDeep = "nested deeper than 64 levels";
    // 300 000 levels: copying or printing such a value recursively overflows the stack.
    for (const std::string& text : {
             withSecret(R"("kind":"event","name":"x","data":)" + deep(300000)),
             withSecret(R"("kind":"call","name":"Greet","args":)" + deep(300000)),
             deep(300000),  // from a frame, without the secret
             std::string(300000, '{'),
         }) {
        auto d = decodePageMessage(text, kSecret);
        EXPECT_FALSE(d.message);
        // The bare list has no secret and still gets this error, which shows that depth is judged
        // first.
        EXPECT_EQ(d.error, tooDeep);
    }
    // The whole message counts: the object itself is level 1, the data list level 2.
    auto atLimit =
        decodePageMessage(withSecret(R"("kind":"event","name":"x","data":)" + deep(kMaxMessageDepth - 1)), kSecret);
    // One list fewer than the limit still passes, because the object around it takes a level: with
    // a limit of 64, 63 lists and the object make 64.
    ASSERT_TRUE(atLimit.message) << atLimit.error;
    // One more list makes 65 levels, the first depth that is refused.
    auto over = decodePageMessage(withSecret(R"("kind":"event","name":"x","data":)" + deep(kMaxMessageDepth)), kSecret);
    EXPECT_EQ(over.error, tooDeep);
}

TEST(PageMessage, DepthCountsBracketsOutsideStringsOnly) {
    // The real depth is 1. The brackets stand inside strings, and the escaped quote in "b" does
    // not end its string.
    EXPECT_FALSE(nestsDeeperThan(R"({"a":"[[[[[[[[[[","b":"\"[[[[[["})", 2));
    EXPECT_FALSE(nestsDeeperThan(R"([["\\"],[1]])", 2));  // an escaped backslash ends before the quote
    // The string ends after the escaped backslash, so the third bracket counts and the depth is 3.
    EXPECT_TRUE(nestsDeeperThan(R"([["\\",[1]]])", 2));
    // Closing a list gives its level back, so lists side by side do not add up.
    EXPECT_FALSE(nestsDeeperThan("[][][][][][][][]", 1));
    EXPECT_TRUE(nestsDeeperThan("[{}]", 1));
    // Closing brackets without a partner must not take the count below zero; an unsigned counter
    // would wrap to a huge depth.
    EXPECT_FALSE(nestsDeeperThan("]]]][", 1));
    EXPECT_FALSE(nestsDeeperThan("", 0));
}

TEST(PageMessage, SecretsCompareWhole) {
    EXPECT_TRUE(sameSecret(kSecret, kSecret));
    // A part of the secret is not enough, and below, neither is another text of the same length.
    EXPECT_FALSE(sameSecret(kSecret, kSecret.substr(1)));
    EXPECT_FALSE(sameSecret("", ""));
    EXPECT_FALSE(sameSecret(std::string(64, 'b'), kSecret));
}

}  // namespace
}  // namespace tarnwick
