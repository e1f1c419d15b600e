#pragma once
// Names of the game's things that more than one kind of file uses.

namespace corvane::bench::gen {

inline const char* const monsters[] = {"mon_zombie", "mon_zombie_fat", "mon_zombie_cop", "mon_dog_zombie",
                                       "mon_zombie_child", "mon_zombie_runner"};
inline const char* const last_names[] = {"Abbot", "Brandt", "Castell", "Drake", "Eklund", "Falk", "Grieg",
                                        "Hale", "Ibsen", "Jansen", "Kroll", "Lind", "Moreau", "Nash", "Ortiz",
                                        "Price", "Quist", "Reyes", "Strand", "Thorne", "Ueda", "Vance", "Wolfe"};

}  // namespace corvane::bench::gen
