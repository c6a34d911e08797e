/*
 * Checks the JSON text written for update and architecture records, and the percent that
 * download_progress derives from byte counts.
 */
#include <gtest/gtest.h>

#include "commands/updater/update_records.h"

using namespace velloma::updater;

TEST(UpdateRecords, WriteEveryKeyInDeclaredOrder) {
    // Quotes and the newline inside values come out escaped, and the keys keep one fixed order.
    EXPECT_EQ(write_update_info({true, "1.3.0", "1.4.0", "https://r/x \"y\"", "a\nb", "d"}),
              R"({"updateAvailable":true,"currentVersion":"1.3.0","latestVersion":"1.4.0",)"
              R"("downloadUrl":"https://r/x \"y\"","releaseNotes":"a\nb","releaseDate":"d"})");
    // A default-built record still writes every key, as false or empty strings.
    EXPECT_EQ(write_update_info({}),
              R"({"updateAvailable":false,"currentVersion":"","latestVersion":"",)"
              R"("downloadUrl":"","releaseNotes":"","releaseDate":""})");
    EXPECT_EQ(write_arch_mismatch({true, "x86_64", "arm64"}),
              R"({"mismatch":true,"compiledArch":"x86_64","nativeArch":"arm64"})");
}

TEST(UpdateRecords, PercentIsDownloadedOverTotalTimesHundred) {
    // Zero total bytes gives a percent of 0.0 rather than a division by zero, and a whole percent
    // still prints a decimal point.
    EXPECT_EQ(write_download_progress(download_progress(0, 0)),
              R"({"percent":0.0,"downloadedBytes":0,"totalBytes":0})");
    EXPECT_EQ(download_progress(5, 0).percent, 0.0);
    EXPECT_EQ(download_progress(1, 3).percent, 1.0 / 3.0 * 100.0);
    EXPECT_EQ(download_progress(300, 200).percent, 150.0);  // not clamped
    // Worked case: 50 / 200 * 100 = 25, written as 25.0.
    EXPECT_EQ(write_download_progress(download_progress(50, 200)),
              R"({"percent":25.0,"downloadedBytes":50,"totalBytes":200})");
}
