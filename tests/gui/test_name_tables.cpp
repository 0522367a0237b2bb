#include "core/names.hpp"
#include "platform/text.hpp"

#include <QChar>
#include <QString>
#include <gtest/gtest.h>

namespace zv::test {
namespace {

core::unicode::Script toolkit_script(char32_t c) {
    switch (QChar::script(c)) {
    case QChar::Script_Latin:
        return core::unicode::Script::latin;
    case QChar::Script_Greek:
        return core::unicode::Script::greek;
    case QChar::Script_Cyrillic:
        return core::unicode::Script::cyrillic;
    default:
        return core::unicode::Script::other;
    }
}

// The core, which has no toolkit, classifies characters by tables of its own; they must say what
// the toolkit says of every code point it and they both know. Code points that a newer toolkit
// assigned after the tables' version are left out, so a newer toolkit does not fail this test.
TEST(NameTables, MatchTheToolkitForEveryCodePoint) {
    constexpr QChar::UnicodeVersion TABLES = QChar::Unicode_14_0;
    int compared = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const QChar::UnicodeVersion since = QChar::unicodeVersion(c);
        if (since == QChar::Unicode_Unassigned || since > TABLES)
            continue;
        ++compared;
        ASSERT_EQ(core::unicode::is_format(c), QChar::category(c) == QChar::Other_Format)
            << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(core::unicode::script_of(c), toolkit_script(c)) << std::hex << static_cast<unsigned>(c);
        if (c >= 0xD800 && c <= 0xDFFF)
            continue; // surrogates have no UTF-8 form
        const QByteArray utf8 = QString::fromUcs4(&c, 1).toUtf8();
        ASSERT_EQ(platform::white_space_length({utf8.constData(), static_cast<std::size_t>(utf8.size())}) > 0,
                  QChar::isSpace(c))
            << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_GT(compared, 140000);
}

} // namespace
} // namespace zv::test
