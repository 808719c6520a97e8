// The vocabulary's look-ups.
#include "Vocabulary.h"

#include <iterator>

namespace {

// N is deduced from the array, so the scan covers a list of another length without a change here.
template <size_t N> int indexOf(const ConstText (&list)[N], std::string_view text)
{
    for (size_t i = 0; i < N; ++i)
        if (list[i] == text)
            return static_cast<int>(i);
    return -1;
}

} // namespace

bool IsDoneText(std::string_view text)
{
    return text == words::DoneYes;
}

int TypeIndex(std::string_view type)
{
    return indexOf(words::TypeWords, type);
}

int DoneIndex(std::string_view done)
{
    // The order of DoneWords sets the result: DoneNo stands second, so its text gives 1.
    return indexOf(words::DoneWords, done);
}
