// A module file read whole when it may be missing: what stands at the name
// decides between missing and unreadable exactly as an existence check
// followed by a read did, and a file of any length comes back whole,
// whichever side of the reader's first buffer its length falls.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <random>
#include <set>

#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "organizer/logic/RecordFiles.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

using organizer::TFileRead;

namespace {

class RecordFilesTest : public ::testing::Test {
protected:
    void SetUp() override { orgtest::StartProgram(); }

    QString Name(const char* name) const { return Dir.path + QLatin1String(name); }
    // What the two steps the routine stands for would have told.
    TFileRead TwoSteps(const QString& file, const QString& password) const {
        if (!notebook::EntryExists(file)) return TFileRead::Missing;
        QByteArray plain;
        return organizer::ReadDecrypted(file, password, plain) ? TFileRead::Read : TFileRead::Unreadable;
    }

    orgtest::TempDir Dir;
    orgtest::TLogPrompter Prompter;
};

TEST_F(RecordFilesTest, WhatStandsAtTheNameDecidesMissingOrUnreadable) {
    QByteArray secret = "groups";
    ASSERT_TRUE(organizer::WriteEncrypted(Name("good"), secret, u"pw"_qs, Prompter, {}));
    orgtest::WriteBytes(Name("empty"), {});
    orgtest::WriteBytes(Name("garbage"), QByteArray(100, 'x'));
    ASSERT_TRUE(QDir().mkpath(Name("folder")));
    ASSERT_EQ(::symlink("nowhere", Name("dangling").toLocal8Bit().constData()), 0);
    ASSERT_EQ(::symlink("good", Name("link").toLocal8Bit().constData()), 0);
    struct Case {
        const char* name;
        const char* password;
        TFileRead read;
    };
    const Case cases[] = {
        {"missing", "pw", TFileRead::Missing},      {"good", "pw", TFileRead::Read},
        {"good", "other", TFileRead::Unreadable},   {"empty", "pw", TFileRead::Unreadable},
        {"garbage", "pw", TFileRead::Unreadable},   {"folder", "pw", TFileRead::Unreadable},
        {"dangling", "pw", TFileRead::Unreadable},  {"link", "pw", TFileRead::Read},
        {"missing/below", "pw", TFileRead::Missing}, {"good/below", "pw", TFileRead::Missing},
    };
    for (const Case& k : cases) {
        const QString file = Name(k.name);
        const QString password = QString::fromLatin1(k.password);
        QByteArray plain = "left over";
        EXPECT_EQ(organizer::ReadDecryptedIfPresent(file, password, plain), k.read) << k.name << " " << k.password;
        EXPECT_EQ(TwoSteps(file, password), k.read) << k.name << " " << k.password;
        if (k.read == TFileRead::Read) EXPECT_EQ(plain, "groups") << k.name;
        if (k.read == TFileRead::Missing) EXPECT_TRUE(plain.isEmpty()) << k.name;
    }
    EXPECT_TRUE(Prompter.Warnings.empty());
}

TEST_F(RecordFilesTest, FilesAroundTheFirstBufferComeBackWhole) {
    // Incompressible texts whose encrypted files fall just below, on and
    // above 16 and 32 KiB (the reader's first room and its first doubling).
    std::mt19937 random(44);
    std::set<qint64> sizes;
    for (const int around : {16 * 1024, 32 * 1024}) {
        for (int length = around - 96; length <= around + 64; length += 5) {
            QByteArray plain(length, '\0');
            for (char& c : plain) c = static_cast<char>(random());
            const QByteArray expected = plain;
            const QString file = Name("sized");
            ASSERT_TRUE(organizer::WriteEncrypted(file, plain, u"pw"_qs, Prompter, {}));
            sizes.insert(QFileInfo(file).size());
            QByteArray read;
            ASSERT_EQ(organizer::ReadDecryptedIfPresent(file, u"pw"_qs, read), TFileRead::Read) << length;
            ASSERT_EQ(read, expected) << length;
        }
    }
    // The lengths tried reach past both edges.
    EXPECT_LT(*sizes.begin(), 16 * 1024);
    EXPECT_GT(*sizes.rbegin(), 32 * 1024);
    EXPECT_TRUE(sizes.lower_bound(16 * 1024) != sizes.end() && *sizes.lower_bound(16 * 1024) < 17 * 1024);
}

}  // namespace
