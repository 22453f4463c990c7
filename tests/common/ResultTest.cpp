/*
 * Tests Result, which holds either a value or an Error made of a kind and a message. The helpers
 * Open and Remove return either a plain value or success, or a filled Error, so the tests read
 * both outcomes through the same accessors. A Result with a value is checked for access, for
 * change through value(), for access through ->, and for a move-only type. A Result without a
 * value type is checked as bare success or failure.
 */
#include "common/Result.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>

using namespace sonivane;

namespace {

enum class OpenError { Missing, Denied };

// Both the Error and the plain int convert into the Result on return.
Result<OpenError, int> Open(bool ok) {
    if (!ok)
        return Error<OpenError>{OpenError::Denied,
                                QStringLiteral("cannot open '/m/a.wav': Permission denied")};
    return 7;
}

Result<OpenError> Remove(bool ok) {
    if (!ok)
        return Error<OpenError>{OpenError::Missing,
                                QStringLiteral("cannot remove '/m/b.wav': No such file")};
    // An empty brace return builds the success state of a Result that carries no value.
    return {};
}

} // namespace

TEST(Result, AValueOrAnErrorWithItsKindAndMessage) {
    Result<OpenError, int> good = Open(true);
    ASSERT_TRUE(good.ok());
    EXPECT_TRUE(bool(good));
    EXPECT_EQ(good.value(), 7);
    // On a non-const Result, value() gives a writable reference, so the stored value itself
    // becomes 8.
    good.value() = 8;
    EXPECT_EQ(good.value(), 8);

    const Result<OpenError, int> bad = Open(false);
    ASSERT_FALSE(bad.ok());
    EXPECT_FALSE(bool(bad));
    EXPECT_EQ(bad.kind(), OpenError::Denied);
    EXPECT_EQ(bad.error().kind, OpenError::Denied);
    EXPECT_EQ(bad.message(), QStringLiteral("cannot open '/m/a.wav': Permission denied"));
    EXPECT_EQ(bad.error().message, bad.message());

    // A value reached through ->, and one that can only be moved.
    const Result<OpenError, QString> name = QStringLiteral("a.wav");
    EXPECT_EQ(name->size(), 5);
    Result<OpenError, std::unique_ptr<int>> owned = std::make_unique<int>(3);
    ASSERT_TRUE(owned.ok());
    // The unique_ptr cannot be copied, so the test moves it out through the reference that value()
    // returns.
    const std::unique_ptr<int> taken = std::move(owned.value());
    EXPECT_EQ(*taken, 3);
}

TEST(Result, WithoutAValueItIsSuccessOrAnError) {
    const Result<OpenError> done = Remove(true);
    EXPECT_TRUE(done.ok());
    EXPECT_TRUE(bool(done));

    const Result<OpenError> failed = Remove(false);
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(bool(failed));
    EXPECT_EQ(failed.kind(), OpenError::Missing);
    EXPECT_EQ(failed.message(), QStringLiteral("cannot remove '/m/b.wav': No such file"));
    EXPECT_EQ(failed.error().kind, OpenError::Missing);
}
