#pragma once

#include <chrono>
#include <compare>

namespace quenda {

// A point in time as seconds since 1970-01-01 UTC, like the platform's date objects.
struct Date {
    double timeIntervalSince1970 = 0;

    static Date now() {
        using namespace std::chrono;
        return Date{duration<double>(system_clock::now().time_since_epoch()).count()};
    }

    friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace quenda
