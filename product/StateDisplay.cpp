/*
 * Holds what a product card shows for each install state and activity in two function-local
 * tables, and looks rows up by number, falling back to row 0 for a number without a row. The
 * exported references are bound to these same tables during static initialisation, while the
 * lookups call the accessors directly, so they also work from other static initialisers.
 */
#include "StateDisplay.h"

namespace product
{
namespace
{
// Only rows 2 and 4 allow a download; rows 3 to 5 allow uninstall and verify.
const std::unordered_map<int, StateDisplay>& stateRows()
{
    // A function-local table: other static initialisers may ask for it before this file's own.
    static const std::unordered_map<int, StateDisplay> rows {
        { 0, { {}, 0xff000000, "unknown", 0xff666666, 0xff222222, false, false, false } },
        { 1, { {}, 0xff000000, "not available", 0xff666666, 0xff222222, false, false, false } },
        { 2, { {}, 0xff000000, "download", 0xff01e789, 0xffffffff, true, false, false } },
        { 3, { {}, 0xff00ff00, "installed", 0xff666666, 0xff222222, false, true, true } },
        { 4, { "outdated", 0xffff0000, "update", 0xff01e789, 0xffffffff, true, true, true } },
        { 5, { "incompatible", 0xffff0000, "not available", 0xff666666, 0xffffffff, false, true, true } },
    };
    return rows;
}

const std::unordered_map<int, StateDisplay>& actionRows()
{
    static const std::unordered_map<int, StateDisplay> rows {
        { 0, { {}, 0xff000000, {}, 0xff666666, 0xff222222, false, false, false } },
        { 1, { "queued", 0xffff00bb, "unqueue", 0xffff662a, 0xc0000000, false, false, false } },
        { 2, { "downloading", 0xff01e789, "cancel", 0xffff662a, 0xc0000000, false, false, false } },
        { 3, { {}, 0xfffaa020, {}, 0xfffaa020, 0xc0000000, false, false, false } },
        { 4, { {}, 0xffff662a, {}, 0xffff662a, 0xc0000000, false, false, false } },
    };
    return rows;
}

// A key neither table has, such as 9, returns row 0; both tables define 0, so the at call finds
// it.
const StateDisplay& rowOrFirst (const std::unordered_map<int, StateDisplay>& rows, int key)
{
    // find, never operator[]: the tables are shared and read from every view.
    const auto found = rows.find (key);
    return found != rows.end() ? found->second : rows.at (0);
}
} // namespace

const std::unordered_map<int, StateDisplay>& stateDisplayTable = stateRows();
const std::unordered_map<int, StateDisplay>& actionDisplayTable = actionRows();

const StateDisplay& getStateDisplay (int state)
{
    // Through the accessor rather than stateDisplayTable, which may still be unbound while other
    // files initialise.
    return rowOrFirst (stateRows(), state);
}

const StateDisplay& getActionDisplay (int action)
{
    return rowOrFirst (actionRows(), action);
}
} // namespace product
