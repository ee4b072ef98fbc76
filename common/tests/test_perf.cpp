/*
 * Exercises the performance recorder and its manager through the text they write to the system
 * log. A recorder collects tagged time stamps in a ring, and its output call drains the ring into
 * log lines. The fixture sends the log to a private file, ReadLog turns that file back into texts,
 * and ParseRecord splits a record into name and items for the checks. Stamps must therefore be
 * recorded before the output call, and the log is read after it. The manager tests cover handing
 * out recorders by thread id, the limit of 20, and output of the recorders in use.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "osal/osal.h"
#include "common/perf/ZolPerfRecorder.h"

namespace {

// Points the system log at a private file and reads back the texts of its
// lines (level and text, escapes undone).
class PerfTest : public testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/zolperfXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        dir_ = dir;
        path_ = dir_ + "/syslog.txt";
        setenv("ZOL_SYSLOG_FILE", path_.c_str(), 1);
        // A level inherited from the caller's environment must not affect which lines reach the
        // file.
        unsetenv("ZOL_SYSLOG_LEVEL");
        vl_SetZolDebugLevel(7);
    }
    void TearDown() override {
        unsetenv("ZOL_SYSLOG_FILE");
        // The file goes first because rmdir removes only an empty directory.
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }

    // Truncated rather than removed: the log keeps its file open.
    void ClearLog() { std::ofstream(path_, std::ios::trunc); }

    struct Line {
        int level;
        std::string text;
    };

    // Lines lacking either marker are skipped. For "1.234 L3 [x] abc" the level is read just after
    // " L", where atoi stops at the space, and the text starts two characters past the bracket.
    std::vector<Line> ReadLog() {
        std::vector<Line> lines;
        std::ifstream in(path_);
        std::string raw;
        while (std::getline(in, raw)) {
            // "<seconds.millis> L<level> [<name>] <text>"
            const size_t l = raw.find(" L");
            const size_t close = raw.find("] ");
            if (l == std::string::npos || close == std::string::npos) continue;
            Line line{std::atoi(raw.c_str() + l + 2), ""};
            for (size_t i = close + 2; i < raw.size(); ++i) {
                if (raw[i] == '\\' && i + 1 < raw.size()) {
                    // Advancing `i` here consumes the escaped character too, so a doubled
                    // backslash yields one backslash and is not taken as the start of another
                    // escape.
                    const char c = raw[++i];
                    line.text += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
                } else {
                    line.text += raw[i];
                }
            }
            lines.push_back(line);
        }
        return lines;
    }

    // The recorder's pieces joined into one text.
    std::string Joined() {
        std::string all;
        for (const Line& l : ReadLog()) {
            // Recorder output is expected at level 3 throughout, so a stray line of another level
            // is reported here.
            EXPECT_EQ(3, l.level);
            all += l.text;
        }
        return all;
    }

    std::string dir_, path_;
};

struct Item {
    int tag;
    long long value;
};

// Splits "\n12345678,<name>,<tag>-<v>,...,12345678\n" into name and items.
bool ParseRecord(const std::string& text, std::string* name, std::vector<Item>* items) {
    // The record's closing line break is the log line's own end.
    const std::string head = "\n12345678,", tail = ",12345678";
    if (text.compare(0, head.size(), head) != 0) return false;
    // The length test comes first: it keeps the subtraction below from wrapping around and stops
    // head and tail from sharing characters.
    if (text.size() < head.size() + tail.size() ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    // For "\n12345678,Long,0-50,9-3,12345678" the body is "Long,0-50,9-3", giving the name Long
    // and the items {0, 50} and {9, 3}. A name containing a comma would be cut at it.
    std::stringstream body(text.substr(head.size(), text.size() - head.size() - tail.size()));
    std::string field;
    if (!std::getline(body, *name, ',')) return false;
    items->clear();
    while (std::getline(body, field, ',')) {
        // The split is at the first dash, so a negative value keeps its sign: "9--5" gives tag 9
        // and value -5, which lets the callers' range checks catch it.
        const size_t dash = field.find('-');
        if (dash == std::string::npos || dash == 0) return false;
        items->push_back({std::atoi(field.substr(0, dash).c_str()),
                          std::atoll(field.substr(dash + 1).c_str())});
    }
    return true;
}

// ------------------------------------------------------------------ recorder

TEST_F(PerfTest, NewRecorderIsEmptyAndWritesNothing) {
    CZolPerfRecorder rec;
    EXPECT_EQ(0u, rec.ThreadId());
    EXPECT_STREQ("", rec.Name());
    EXPECT_EQ(0u, rec.ReadIndex());
    EXPECT_EQ(0u, rec.WriteIndex());
    // With both indices equal there is nothing to read, so the call returns 0 and leaves the log
    // alone.
    EXPECT_EQ(0, rec.OutputDataInText());
    EXPECT_TRUE(ReadLog().empty());
}

TEST_F(PerfTest, StampsAreWrittenAsDifferencesFromTheFirst) {
    CZolPerfRecorder rec;
    rec.SetOwner(77, "Decoder");
    // Cut to 56 bits so that it compares with the stamp's value, and taken before the first stamp
    // so that it is a lower bound.
    const uint64_t before = vl_GetPerfCounter() & ((uint64_t(1) << 56) - 1);
    // The four calls leave the tags 0, 0, 9 and 255: begin and a call without an argument both use
    // 0, and end uses 255.
    rec.ThreadBeginRecord();
    rec.RecordCurTime();
    rec.RecordCurTime(9);
    rec.ThreadEndRecord();
    const int len = rec.OutputDataInText();

    const auto lines = ReadLog();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(3, lines[0].level);
    // Its closing line break is the log line's end.
    EXPECT_EQ(int(lines[0].text.size()) + 1, len);
    std::string name;
    std::vector<Item> items;
    ASSERT_TRUE(ParseRecord(lines[0].text, &name, &items)) << lines[0].text;
    EXPECT_EQ("Decoder", name);
    ASSERT_EQ(4u, items.size());
    EXPECT_EQ(0, items[0].tag);
    EXPECT_EQ(0, items[1].tag);
    EXPECT_EQ(9, items[2].tag);
    EXPECT_EQ(255, items[3].tag);
    EXPECT_GE(items[0].value, static_cast<long long>(before));  // the absolute first value
    for (size_t i = 1; i < items.size(); ++i) {
        // Offsets from the first stamp: small and never decreasing.
        EXPECT_GE(items[i].value, 0);
        // Item 0 holds an absolute counter value while the others hold offsets, so the ordering
        // check can start only at item 2.
        if (i > 1) {
            EXPECT_GE(items[i].value, items[i - 1].value);
        }
        EXPECT_LT(items[i].value, 1000000000LL);
    }
    // Everything is read now.
    EXPECT_EQ(rec.WriteIndex(), rec.ReadIndex());
    // Output consumes the stamps, so a repeated call finds none and adds no line.
    EXPECT_EQ(0, rec.OutputDataInText());
    EXPECT_EQ(1u, ReadLog().size());
}

TEST_F(PerfTest, NamesAndTags) {
    struct Case {
        const char* given;
        const char* written;
    };
    // Empty and null names are both written as a placeholder. The long name is cut after 26
    // letters and three digits.
    const Case cases[] = {
        {"", "ThreadWithoutName"},
        {nullptr, "ThreadWithoutName"},
        {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz012"},  // 29 kept
        {"%s%n%x", "%s%n%x"},  // a name is text, never a format
    };
    for (const Case& c : cases) {
        ClearLog();
        CZolPerfRecorder rec;
        rec.SetOwner(1, c.given);
        rec.RecordCurTime(300);  // only the low 8 bits of a tag fit
        rec.OutputDataInText();
        const auto lines = ReadLog();
        ASSERT_EQ(1u, lines.size());
        std::string name;
        std::vector<Item> items;
        ASSERT_TRUE(ParseRecord(lines[0].text, &name, &items)) << lines[0].text;
        EXPECT_EQ(c.written, name);
        ASSERT_EQ(1u, items.size());
        // 300 is 256 + 44, so the tag written is 44.
        EXPECT_EQ(300 & 0xFF, items[0].tag);
    }
}

TEST_F(PerfTest, LongSeriesIsWrittenInPieces) {
    CZolPerfRecorder rec;
    rec.SetOwner(5, "Long");
    // 450 stamps fit in the ring, so none are dropped, and tags below 200 fit in 8 bits.
    const int count = 450;
    for (int i = 0; i < count; ++i) rec.RecordCurTime(i % 200);
    const int len = rec.OutputDataInText();

    const auto lines = ReadLog();
    ASSERT_GE(lines.size(), 3u);
    std::string all;
    for (size_t i = 0; i < lines.size(); ++i) {
        // At most the limit plus the item that crossed it (and the end marker).
        EXPECT_LE(lines[i].text.size(), 1100u + 40u) << "piece " << i;
        // A piece is closed only after it has passed 1100 characters, so just the last one may be
        // shorter.
        if (i + 1 < lines.size()) {
            EXPECT_GT(lines[i].text.size(), 1100u) << "piece " << i;
        }
        all += lines[i].text;
    }
    // The returned length covers the last piece alone, plus the line break that became the end of
    // the log line.
    EXPECT_EQ(int(lines.back().text.size()) + 1, len);
    std::string name;
    std::vector<Item> items;
    ASSERT_TRUE(ParseRecord(all, &name, &items));
    ASSERT_EQ(size_t(count), items.size());
    for (int i = 0; i < count; ++i) EXPECT_EQ(i % 200, items[i].tag) << i;
}

TEST_F(PerfTest, RingOverrunKeepsTheNewestStamps) {
    // The ring holds 500 stamps; with the write index on the read index it
    // would look empty, so a full ring drops its oldest stamp instead.
    struct Case {
        int stamps;
        int kept;
    };
    const Case cases[] = {{1, 1}, {499, 499}, {500, 499}, {501, 499}, {1234, 499}};
    for (const Case& c : cases) {
        ClearLog();
        CZolPerfRecorder rec;
        // Tags repeat every 251 stamps, which does not divide the ring size of 500, so a result
        // shifted by a whole ring would show different tags.
        for (int i = 0; i < c.stamps; ++i) rec.RecordCurTime(i % 251);
        EXPECT_LT(rec.WriteIndex(), 500u);
        EXPECT_LT(rec.ReadIndex(), 500u);
        EXPECT_GT(rec.OutputDataInText(), 0) << c.stamps;
        std::string name;
        std::vector<Item> items;
        ASSERT_TRUE(ParseRecord(Joined(), &name, &items)) << c.stamps;
        ASSERT_EQ(size_t(c.kept), items.size()) << c.stamps;
        // After 1234 stamps the oldest one kept is number 735, whose tag is 735 % 251 = 233.
        for (int k = 0; k < c.kept; ++k)  // the newest ones, in order
            ASSERT_EQ((c.stamps - c.kept + k) % 251, items[k].tag) << c.stamps << " item " << k;
    }
}

TEST_F(PerfTest, RingKeepsWorkingAcrossOutputs) {
    CZolPerfRecorder rec;
    for (int round = 0; round < 5; ++round) {
        ClearLog();
        // Each round must find the ring drained by the one before, or more than 130 items would
        // appear. Round 3 writes stamps 390 to 519 and so crosses the end of the ring.
        for (int i = 0; i < 130; ++i) rec.RecordCurTime(round);
        rec.OutputDataInText();
        std::string name;
        std::vector<Item> items;
        ASSERT_TRUE(ParseRecord(Joined(), &name, &items));
        ASSERT_EQ(130u, items.size()) << round;  // wraps past 500 in round 3
        EXPECT_EQ(round, items.front().tag);
    }
}

TEST_F(PerfTest, CpuIdleTextAndTheInactiveCalls) {
    CZolPerfRecorder rec;
    char text[32];
    // The buffer starts without a terminator, so the string comparison passes only if the call
    // writes its own.
    std::memset(text, 'x', sizeof text);
    // The idle text goes to the caller's buffer and does not count in the result, which is 0
    // because nothing has been stamped.
    EXPECT_EQ(0, rec.OutputDataInText(55, text));
    EXPECT_STREQ("CpuIdle = 55\n", text);
    rec.RecordCurTime();
    // A null buffer is accepted here, and the pending stamp is still written.
    EXPECT_GT(rec.OutputDataInText(-1, nullptr), 0);
    EXPECT_EQ(0, rec.SetClockValue(7));
    EXPECT_EQ(0, rec.OutputDataInBinary());
    EXPECT_EQ(0, rec.OutputStatInfo(1, text));
    EXPECT_EQ(-1, rec.SendResult(text, 4));
}

// ------------------------------------------------------------------- manager

TEST_F(PerfTest, TwentyRecordersThenNull) {
    // A manager of its own starts with no recorder in use, whatever the process-wide one has
    // handed out.
    auto mgr = std::make_unique<CZolPerfmanceManager>();
    EXPECT_EQ(0u, mgr->UsedCount());
    std::set<CZolPerfRecorder*> seen;
    char name[] = "T";
    for (unsigned long id = 100; id < 120; ++id) {
        CZolPerfRecorder* rec = mgr->RegThreadPerfRec(id, name);
        ASSERT_NE(nullptr, rec) << id;
        EXPECT_EQ(id, rec->ThreadId());
        seen.insert(rec);
    }
    EXPECT_EQ(20u, seen.size());
    EXPECT_EQ(20u, mgr->UsedCount());
    EXPECT_EQ(nullptr, mgr->RegThreadPerfRec(120, name));  // the 21st
    // The overload without arguments registers the calling thread, which needs a free recorder as
    // well.
    EXPECT_EQ(nullptr, mgr->RegThreadPerfRec());
    EXPECT_EQ(20u, mgr->UsedCount());
    // A registered thread still gets its own recorder back when all are taken.
    char renamed[] = "Again";
    // Thread 107 already has a recorder, so a full manager still finds it; only the name changes
    // and the count stays at 20.
    CZolPerfRecorder* again = mgr->RegThreadPerfRec(107, renamed);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(1u, seen.count(again));
    EXPECT_STREQ("Again", again->Name());
    EXPECT_EQ(20u, mgr->UsedCount());
}

TEST_F(PerfTest, SameThreadTwiceGetsTheSameRecorder) {
    auto mgr = std::make_unique<CZolPerfmanceManager>();
    char a[] = "First", b[] = "Second";
    CZolPerfRecorder* r1 = mgr->RegThreadPerfRec(a);
    CZolPerfRecorder* r2 = mgr->RegThreadPerfRec(b);
    ASSERT_NE(nullptr, r1);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(1u, mgr->UsedCount());
    // The recorder's id is compared in 32 bits, so the platform's thread id is narrowed first.
    EXPECT_EQ(static_cast<uint32_t>(vl_GetThreadID()), r1->ThreadId());
    EXPECT_STREQ("Second", r1->Name());
    EXPECT_EQ(r1, mgr->RegThreadPerfRec());
    // Leaving out the name stores "NoName", whereas an explicit null stores an empty name. Both
    // replace the earlier name.
    EXPECT_STREQ("NoName", r1->Name());
    EXPECT_EQ(r1, mgr->RegThreadPerfRec(vl_GetThreadID(), nullptr));
    EXPECT_STREQ("", r1->Name());
    EXPECT_EQ(1u, mgr->UsedCount());
}

TEST_F(PerfTest, ThreadsRegisteringTogetherGetTheirOwnRecorders) {
    auto mgr = std::make_unique<CZolPerfmanceManager>();
    const int threads = 24;
    // Sized before the threads start, so the vector never reallocates and each thread writes only
    // its own element.
    std::vector<CZolPerfRecorder*> got(threads, nullptr);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            char name[16];
            std::snprintf(name, sizeof name, "W%d", t);
            got[t] = mgr->RegThreadPerfRec(name);
            if (got[t]) {
                // Registering again from the same thread must return the same recorder and not use
                // up another.
                EXPECT_EQ(got[t], mgr->RegThreadPerfRec(name));
            }
        });
    // All threads must be joined before `got` is read below.
    for (auto& th : pool) th.join();
    std::set<CZolPerfRecorder*> distinct;
    int nulls = 0;
    // Both branches are cast to void because the conditional operator needs a common type. With 24
    // threads and 20 recorders, four results are null.
    for (CZolPerfRecorder* r : got) r ? (void)distinct.insert(r) : (void)++nulls;
    EXPECT_EQ(20u, distinct.size());
    EXPECT_EQ(4, nulls);
    EXPECT_EQ(20u, mgr->UsedCount());
}

TEST_F(PerfTest, OutputWritesTheHeadThenEveryRecorderInUse) {
    auto mgr = std::make_unique<CZolPerfmanceManager>();
    char n1[] = "One", n2[] = "Two", n3[] = "Idle";
    CZolPerfRecorder* one = mgr->RegThreadPerfRec(1, n1);
    CZolPerfRecorder* two = mgr->RegThreadPerfRec(2, n2);
    ASSERT_NE(nullptr, mgr->RegThreadPerfRec(3, n3));  // nothing stamped: no line
    one->ThreadBeginRecord();
    one->ThreadEndRecord();
    two->RecordCurTime(4);
    EXPECT_EQ(0, mgr->output(42));

    const auto lines = ReadLog();
    // One head line plus one line each for One and Two; the recorder without stamps adds nothing.
    ASSERT_EQ(3u, lines.size());
    unsigned long long tick = 0;
    ASSERT_EQ(1, std::sscanf(lines[0].text.c_str(), "CpuIdle = 42, Tick = %llu \n", &tick))
        << lines[0].text;
    // sscanf reports only that the number was read, so the whole line is rebuilt from it and
    // compared, including the trailing space.
    EXPECT_EQ("CpuIdle = 42, Tick = " + std::to_string(tick) + " ", lines[0].text);
    std::string name;
    std::vector<Item> items;
    ASSERT_TRUE(ParseRecord(lines[1].text, &name, &items));
    EXPECT_EQ("One", name);
    EXPECT_EQ(2u, items.size());
    ASSERT_TRUE(ParseRecord(lines[2].text, &name, &items));
    EXPECT_EQ("Two", name);
    EXPECT_EQ(1u, items.size());
    // A second output has only the head line to write.
    EXPECT_EQ(0, mgr->output(43));
    // The three earlier lines remain, and the drained recorders add none, so only the new head
    // line is counted.
    EXPECT_EQ(4u, ReadLog().size());
}

TEST_F(PerfTest, ProcessWideManagerIsReady) {
    CZolPerfRecorder* rec = gPerfmanceManager.RegThreadPerfRec();
    ASSERT_NE(nullptr, rec);
    rec->ThreadBeginRecord();
    EXPECT_EQ(0, gPerfmanceManager.output(10));
    // The head line and this thread's single stamp make two lines; a further recorder with stamps
    // in the shared manager would add to the count.
    EXPECT_EQ(2u, ReadLog().size());
}

}  // namespace
