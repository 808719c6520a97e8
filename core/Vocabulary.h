// The fixed words the item table holds, as Windows-1251 bytes, and their positions in the choice boxes.
#pragma once

#include <string_view>

#include "ConstText.h"

namespace words {
inline constexpr ConstText TypeFix{"\xe8\xf1\xef\xf0\xe0\xe2\xeb\xe5\xed\xe8\xe5"};  // исправление
inline constexpr ConstText TypeAddition{"\xe4\xee\xe1\xe0\xe2\xeb\xe5\xed\xe8\xe5"}; // добавление
inline constexpr ConstText TypeCancelled{"\xee\xf2\xec\xe5\xed\xe5\xed\xee"};        // отменено
inline constexpr ConstText DoneYes{"\xe4\xe0"};                                      // да
inline constexpr ConstText DoneNo{"\xed\xe5\xf2"};                                   // нет
inline constexpr ConstText HeaderType{"\xd2\xe8\xef"};                               // Тип
inline constexpr ConstText HeaderName{
    "\xca\xf0\xe0\xf2\xea\xe8\xe9\x20\xef\xf3\xed\xea\xf2"};           // Краткий пункт
inline constexpr ConstText HeaderDone{"\xd1\xe4\xe5\xeb\xe0\xed\xee"}; // Сделано
// Короткое имя пункта
inline constexpr ConstText DefaultName{
    "\xca\xee\xf0\xee\xf2\xea\xee\xe5\x20\xe8\xec\xff\x20\xef\xf3\xed\xea\xf2\xe0"};

// The type words in the order of the type box, the done words in the order of the done box.
inline constexpr ConstText TypeWords[] = {TypeFix, TypeAddition, TypeCancelled};
inline constexpr ConstText DoneWords[] = {DoneYes, DoneNo};
} // namespace words

// True exactly when text is the yes word "да".
bool IsDoneText(std::string_view text);

// The position of a type word in the type box (0 fix, 1 addition, 2 cancelled); -1 for any other text.
int TypeIndex(std::string_view type);
// The position of a done word in the done box (0 yes, 1 no); -1 for any other text.
int DoneIndex(std::string_view done);
