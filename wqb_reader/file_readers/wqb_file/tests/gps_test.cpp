/*
 * Checks how a pair of GPS fixes is read back from bytes in each supported layout. Most tests
 * build a fix, turn it into bytes with the test writer or by hand, read it through a temporary
 * file and compare fields. A marker byte after the data shows that the read stopped exactly at the
 * end of the fix. The layout depends on the version and on whether the fix is a start or a stop
 * fix.
 */
#include "wqb_reader/file_readers/wqb_file/gps.h"

#include <gtest/gtest.h>

#include <cmath>

#include "wqb_reader/file_readers/wqb_file/errors.h"
#include "wqb_reader/file_readers/wqb_file/tests/test_files.h"

namespace wqb::wqb_file {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::Bytes;

using GpsTest = testing::FileTest;

GPSStruct sample_fix(double version, std::int64_t satellites) {
  GPSStruct f;
  f.Time = sys_days{2023y / March / 15} + 12h;
  f.Speed = 1.5;
  f.COG = 270.25;
  f.Lock = true;
  f.Mode = 3;
  if (version < 4) {
    // The explicit length 2 keeps the zero byte, which a plain literal conversion would drop.
    f.NS = std::string("S\0", 2);
    f.EW = "EW";
  }
  f.Latitude = version < 4.1 ? 55.5 : 55.123456789012;  // 64-bit values only from 4.1
  f.Longitude = -9.25;
  f.Altitude = 40.0;
  f.NumSat = satellites;
  f.Quality = satellites / 2;
  return f;
}

TEST_F(GpsTest, PairSizesAndFieldsForEveryVersion) {
  // The sizes add up from the fields: at 4.0 a start fix takes 30 bytes and a stop fix 32 with its
  // two count bytes, 62 in all. 64-bit coordinates add 8 per fix from 4.1 (78), and counts in the
  // start fix add 2 from 4.3 (80).
  const std::pair<double, std::size_t> cases[] = {{3.9, 70}, {4.0, 62}, {4.1, 78}, {4.2, 78}, {4.3, 80}, {4.5, 80}};
  for (const auto& [version, size] : cases) {
    const bool counts_in_start = version >= 4.3;
    // Below 4.3 a start fix stores no counts, so it must be written with 0 to compare equal after
    // reading.
    GPSData written{sample_fix(version, counts_in_start ? 8 : 0), sample_fix(version, 9)};
    written.Stop.Time = *written.Start.Time + 6h;
    const std::string bytes = testing::gps_fix_bytes(written.Start, version, true) +
                              testing::gps_fix_bytes(written.Stop, version, false) + "!";
    EXPECT_EQ(bytes.size(), size + 1) << version;
    auto file = open(bytes);
    const GPSData read = GPSData::from_file(file, version);
    EXPECT_EQ(read, written) << version;
    EXPECT_EQ(file.read_string(1).bytes, "!") << version;  // the pair ends where its size says
    // The pair's count comes from the stop fix: 9, not the start fix's 8 or 0.
    EXPECT_EQ(read.NumSat(), 9);
    EXPECT_EQ(read.Quality(), 4);
    EXPECT_EQ(read.Start.NumSat, counts_in_start ? 8 : 0);
  }
}

TEST_F(GpsTest, HandWrittenVersion4FixWithoutHemispheres) {
  // Version 4.0: microseconds, 32-bit coordinates, no NS/EW; a start fix has no counts.
  const std::string bytes = Bytes()
                                .u64(86'400'000'000 + 123456)
                                .f32(2.0)
                                .f32(3.0)
                                .u8(0)
                                .u8(7)
                                .f32(-33.5)
                                .f32(151.25)
                                .f32(12.0)
                                .u8(0xAB)
                                .str();
  auto file = open(bytes);
  const GPSStruct fix = GPSStruct::from_file(file, 4.0, true);
  EXPECT_EQ(fix.Time, sys_days{1970y / January / 2} + 123456us);
  EXPECT_EQ(fix.Speed, 2.0);
  EXPECT_EQ(fix.COG, 3.0);
  EXPECT_FALSE(fix.Lock);
  EXPECT_EQ(fix.Mode, 7);
  EXPECT_TRUE(fix.NS.empty());
  EXPECT_EQ(fix.Latitude, -33.5);  // kept as stored
  EXPECT_EQ(fix.Longitude, 151.25);
  EXPECT_EQ(fix.Altitude, 12.0);
  EXPECT_EQ(fix.NumSat, 0);
  EXPECT_EQ(file.read_uint(1), 0xABu);
}

TEST_F(GpsTest, StartFixOfVersion42Takes38Bytes) {
  const std::string bytes = testing::gps_fix_bytes(sample_fix(4.2, 0), 4.2, true);
  EXPECT_EQ(bytes.size(), 38u);
  auto file = open(bytes + "\x11");
  // The omitted third argument means a start fix; a stop fix would need 2 bytes more.
  GPSStruct::from_file(file, 4.2);
  EXPECT_EQ(file.read_uint(1), 0x11u);
}

TEST_F(GpsTest, DefaultPairHasNoTimesAndDefaultFields) {
  const GPSData gps;
  EXPECT_FALSE(gps.StartTime());
  EXPECT_FALSE(gps.StopTime());
  EXPECT_EQ(gps.StartLatitude(), 0.0);
  EXPECT_EQ(gps.StopNS(), "");
  EXPECT_EQ(gps.NumSat(), 0);
}

TEST_F(GpsTest, ShortFilesAndBadTimesEndTheRead) {
  const std::string pair =
      testing::gps_fix_bytes(sample_fix(4.3, 1), 4.3, true) + testing::gps_fix_bytes(sample_fix(4.3, 1), 4.3, false);
  auto cut = open(pair.substr(0, pair.size() - 1));
  EXPECT_THROW(GPSData::from_file(cut, 4.3), EOFError);
  // These 38 bytes cover the 34 of a 3.9 start fix, so the error comes from the day count.
  auto nan_days = open(Bytes().f64(std::nan("")).str() + std::string(30, '\0'));
  EXPECT_THROW(GPSStruct::from_file(nan_days, 3.9), ValueError);
  auto huge_us = open(Bytes().u64(~std::uint64_t{0}).str() + std::string(30, '\0'));
  EXPECT_THROW(GPSStruct::from_file(huge_us, 4.3), ValueError);
}

}  // namespace
}  // namespace wqb::wqb_file
