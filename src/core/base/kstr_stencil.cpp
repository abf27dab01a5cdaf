/*
 * Words the refusal of an FD_ORDER from the order_codes table.
 */
#include "kstr_stencil.hpp"

namespace kstr::stencil {

std::string code_list(int time_order) {
    std::string out;
    int left = 0;
    for (const order_code& c : order_codes) left += c.time_order == time_order;
    for (const order_code& c : order_codes) {
        if (c.time_order != time_order) continue;
        // Matches still to come: for the four codes 3, 2, 1, 0, which gives "22, 24, 26 or 28".
        --left;
        out += text(c.code, left > 1 ? ", " : left == 1 ? " or " : "");
    }
    return out;
}

std::string unsupported_code(i4 code, std::string_view by) {
    return text("FD_ORDER = ", code, " is not supported", by, ": use ", code_list(2));
}

}  // namespace kstr::stencil
