#pragma once

#include <cstdint>
#include <string>

// The pieces of a progress bar's text.

// A size in decimal units: "812 B", "45.2 kB", "120.0 MB", "1.23 GB".
std::string BytesText(uint64_t bytes);

// A count shortened for the eye: "950", "12.3K", "4.56M", "1.20G".
std::string CountText(uint64_t count);

// A duration as minutes and seconds, with hours once there are any: "0:05",
// "12:34", "1:02:03".
std::string DurationText(double seconds);

// Work done against the whole, where the whole is known (`total` above 0):
// "45.2/120.0 MB (37%)", or just "45.2 MB".
std::string AmountText(uint64_t done, uint64_t total);

// "<elapsed> elapsed", and ", <left> left" where the whole is known and some
// of it done: the time left at the pace so far.
std::string TimeText(uint64_t done, uint64_t total, double seconds);

// Items and items per second so far: "1.20M reads at 250.0K/s".
std::string RateText(uint64_t items, double seconds, const std::string& what);
