// A text fixed when the program is built: constant-initialised, so any global may use it whatever
// the order in which globals are built, and usable wherever a std::string or std::string_view is.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

class ConstText {
  public:
    template <size_t N> explicit constexpr ConstText(const char (&text)[N]) : m_text(text, N - 1) {}

    constexpr const char *data() const { return m_text.data(); }
    constexpr const char *c_str() const { return m_text.data(); } // built from a literal: ends with '\0'
    constexpr size_t size() const { return m_text.size(); }
    constexpr bool empty() const { return m_text.empty(); }
    constexpr operator std::string_view() const { return m_text; }
    operator std::string() const { return std::string(m_text); }

    friend constexpr bool operator==(ConstText a, ConstText b) { return a.m_text == b.m_text; }
    friend constexpr bool operator==(ConstText a, std::string_view b) { return a.m_text == b; }
    friend constexpr bool operator==(std::string_view a, ConstText b) { return a == b.m_text; }
    friend constexpr bool operator!=(ConstText a, ConstText b) { return !(a == b); }
    friend constexpr bool operator!=(ConstText a, std::string_view b) { return !(a == b); }
    friend constexpr bool operator!=(std::string_view a, ConstText b) { return !(a == b); }

    friend std::string operator+(const std::string &a, ConstText b) { return a + std::string(b.m_text); }
    friend std::string operator+(ConstText a, const std::string &b) { return std::string(a.m_text) + b; }
    friend std::string operator+(ConstText a, ConstText b)
    {
        return std::string(a.m_text) + std::string(b.m_text);
    }

    friend std::ostream &operator<<(std::ostream &out, ConstText text) { return out << text.m_text; }

  private:
    std::string_view m_text;
};
