#include "MatchStore.h"
#include "ServiceTestData.h"
#include "TestPostgres.h"

#include <gtest/gtest.h>

using namespace chenglan::dataservice;
using namespace chenglan::dataservice::testing;

namespace {

struct Changes {
    qint64 revision = 0;
    std::vector<AnswerRow> changed;
    std::vector<qint64> removed;

    std::vector<qint64> changedIds() const {
        std::vector<qint64> ids;
        for (const auto &row : changed)
            ids.push_back(row.facts.matchId);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

Changes changesSince(MatchStore &store, qint64 revision) {
    Changes out;
    out.revision = store.changesSince(
        revision, [&](const AnswerRow &row) { out.changed.push_back(row); },
        [&](qint64 id) { out.removed.push_back(id); });
    return out;
}

// The store's behaviour on either database.
class MatchStoreOn : public OnBothBackends {};
CHENGLAN_ON_BOTH_BACKENDS(MatchStoreOn);

} // namespace

TEST(MatchStore, CreatesAVersionedSchemaInWalMode) {
    TempDatabase db;
    MatchStore store(db.path());
    EXPECT_EQ(store.schemaVersion(), MatchStore::kSchemaVersion);
    EXPECT_EQ(store.journalMode(), QStringLiteral("wal"));
    EXPECT_EQ(store.matchCount(), 0);
}

TEST_P(MatchStoreOn, RefusesASchemaNewerThanItKnows) {
    {
        MatchStore store(where());
        EXPECT_EQ(store.schemaVersion(), MatchStore::kSchemaVersion);
        // Opening again finds the schema made and changes nothing.
        MatchStore again(where());
        EXPECT_EQ(again.schemaVersion(), MatchStore::kSchemaVersion);
    }
    rawExec(where(), GetParam() == Backend::SQLite
                         ? QStringLiteral("PRAGMA user_version = 99")
                         : QStringLiteral("UPDATE meta SET value = 99 WHERE key = 'schema_version'"));
    EXPECT_THROW(MatchStore store(where()), StoreError);
    EXPECT_THROW(MatchStore store(where(), MatchStore::Access::ReadOnly), StoreError);
}

TEST(MatchStore, ReadOnlyOpeningOfAMissingFileFails) {
    TempDatabase db;
    EXPECT_THROW(MatchStore store(db.path(), MatchStore::Access::ReadOnly), StoreError);
}

TEST_P(MatchStoreOn, MatchesAreStoredOnceAndUpdatedOnlyWhenTheyChange) {
    MatchStore store(where());
    MatchFacts f = finishedMatch(1001);
    EXPECT_EQ(store.upsertMatch(f), UpsertResult::Inserted);
    EXPECT_EQ(store.upsertMatch(f), UpsertResult::Unchanged);
    EXPECT_EQ(store.match(1001), f);

    f.fullTimeHome = 3;
    f.homeOdds.reset();
    EXPECT_EQ(store.upsertMatch(f), UpsertResult::Updated);
    EXPECT_EQ(store.upsertMatch(f), UpsertResult::Unchanged);
    EXPECT_EQ(store.match(1001), f);
    EXPECT_EQ(store.matchCount(), 1);
}

TEST_P(MatchStoreOn, ProfilesAreStoredOnceAndUpdatedOnlyWhenTheyChange) {
    MatchStore store(where());
    MatchProfile p = profileOf(1001, Strengths{35, -20, 40, -10, 50, 0, 45, 5});
    EXPECT_EQ(store.upsertProfile(p), UpsertResult::Inserted);
    EXPECT_EQ(store.upsertProfile(p), UpsertResult::Unchanged);
    p.code10 = QStringLiteral("D11");
    EXPECT_EQ(store.upsertProfile(p), UpsertResult::Updated);
    EXPECT_EQ(store.profile(1001), p);
    EXPECT_EQ(store.profileCount(), 1);

    p.code20 = QStringLiteral("A'1");
    EXPECT_THROW(store.upsertProfile(p), StoreError);
}

TEST_P(MatchStoreOn, TextIsStoredAsDataNeverAsStatement) {
    MatchStore store(where());
    MatchFacts f = finishedMatch(5);
    f.homeTeam = QStringLiteral("O'Brien\"); DROP TABLE matches; --");
    f.handicap = QStringLiteral("'; DELETE FROM profiles; --");
    store.upsertMatch(f);
    EXPECT_EQ(store.match(5), f);
    EXPECT_EQ(store.matchCount(), 1);
}

TEST_P(MatchStoreOn, ABatchIsOneTransaction) {
    MatchStore store(where());
    store.beginBatch();
    store.upsertMatch(finishedMatch(1));
    store.upsertMatch(finishedMatch(2));
    store.rollbackBatch();
    EXPECT_EQ(store.matchCount(), 0);
    store.beginBatch();
    store.upsertMatch(finishedMatch(1));
    store.commitBatch();
    EXPECT_EQ(store.matchCount(), 1);
}

TEST_P(MatchStoreOn, OnlyAnalysedFinishedMatchesAreCandidates) {
    MatchStore store(where());
    store.upsertMatch(finishedMatch(1));
    store.upsertProfile(profileOf(1, Strengths{10}));
    store.upsertMatch(finishedMatch(2)); // no profile
    MatchFacts scheduled = finishedMatch(3);
    scheduled.fullTimeHome.reset();
    scheduled.fullTimeAway.reset();
    store.upsertMatch(scheduled);
    store.upsertProfile(profileOf(3, Strengths{30}));
    store.upsertProfile(profileOf(4, Strengths{40})); // no facts

    Changes all = changesSince(store, 0);
    EXPECT_EQ(all.changedIds(), (std::vector<qint64>{1}));
    std::sort(all.removed.begin(), all.removed.end());
    EXPECT_EQ(all.removed, (std::vector<qint64>{3, 4}));
    ASSERT_EQ(all.changed.size(), 1u);
    EXPECT_EQ(all.changed[0].facts, finishedMatch(1));
    EXPECT_EQ(all.changed[0].profile, profileOf(1, Strengths{10}));
    EXPECT_EQ(all.changed[0].kickoffMinutes, *kickoffMinutes(u"2024-03-01 20:00"));
    EXPECT_GT(all.revision, 0);
}

TEST_P(MatchStoreOn, ReportExactlyWhatChangedSinceARevision) {
    MatchStore store(where());
    for (qint64 id : {1, 2, 3}) {
        store.upsertMatch(finishedMatch(id));
        store.upsertProfile(profileOf(id, Strengths{int(id)}));
    }
    const qint64 start = changesSince(store, 0).revision;
    EXPECT_TRUE(changesSince(store, start).changed.empty());

    // Unchanged rows keep their revision, so re-running an import is free.
    store.upsertMatch(finishedMatch(1));
    store.upsertProfile(profileOf(2, Strengths{2}));
    EXPECT_TRUE(changesSince(store, start).changed.empty());

    store.upsertProfile(profileOf(2, Strengths{99}));
    store.upsertMatch(finishedMatch(3, QStringLiteral("2024-04-01 12:00")));
    MatchFacts unfinished = finishedMatch(1);
    unfinished.fullTimeHome.reset();
    unfinished.fullTimeAway.reset();
    store.upsertMatch(unfinished);

    const Changes changes = changesSince(store, start);
    EXPECT_EQ(changes.changedIds(), (std::vector<qint64>{2, 3}));
    EXPECT_EQ(changes.removed, (std::vector<qint64>{1}));
    // A match whose facts and profile both changed is reported once.
    store.upsertMatch(finishedMatch(2, QStringLiteral("2024-04-02 12:00")));
    store.upsertProfile(profileOf(2, Strengths{98}));
    EXPECT_EQ(changesSince(store, changes.revision).changedIds(), (std::vector<qint64>{2}));
}

TEST(MatchStoreAddress, ABadPostgresAddressIsRefusedClearlyAndNeverShowsItsPassword) {
    const auto refusal = [](const QString &where) -> std::string {
        try {
            MatchStore store(where);
        } catch (const StoreError &e) {
            return e.what();
        }
        return "opened";
    };
    EXPECT_NE(refusal(QStringLiteral("postgresql://user@127.0.0.1:5432")).find("not a PostgreSQL address"),
              std::string::npos);
    // Parameters reach libpq as key=value words: only known keys, plain values.
    const std::string injected = refusal(QStringLiteral("postgresql://u:secret@127.0.0.1:1/db?sslmode=x%20host%3Devil"));
    EXPECT_NE(injected.find("not one the store accepts"), std::string::npos) << injected;
    EXPECT_EQ(injected.find("secret"), std::string::npos) << injected;
    // Nothing listens on port 1: refused, the password not in the message.
    const std::string unreachable = refusal(QStringLiteral("postgresql://u:secret@127.0.0.1:1/db"));
    EXPECT_NE(unreachable.find("cannot open postgresql://u:***@127.0.0.1:1/db"), std::string::npos) << unreachable;
    EXPECT_EQ(unreachable.find("secret"), std::string::npos) << unreachable;
}
