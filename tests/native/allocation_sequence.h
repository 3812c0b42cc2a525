// allocation_sequence.h - the allocation-failure messages a routine prints,
// in the order in which it obtains its working storage, for the tests that
// make each allocation fail in turn.
#ifndef PEMRIX_TEST_ALLOCATION_SEQUENCE_H
#define PEMRIX_TEST_ALLOCATION_SEQUENCE_H

#include <string>
#include <vector>

namespace allocation_sequence {

// One message per block obtained; add() appends the blocks of one array.
struct Sequence {
    std::vector<std::string> messages;
    Sequence &dmatrix(int rows) {
        messages.push_back("allocation failure 1 in dmatrix()");
        for (int i = 0; i < rows; ++i) messages.push_back("allocation failure 2 in dmatrix()");
        return *this;
    }
    // A matrix whose rows lie in one block: its row table, then the block.
    Sequence &contiguous() {
        messages.push_back("allocation failure 1 in dmatrix()");
        messages.push_back("allocation failure 2 in dmatrix()");
        return *this;
    }
    Sequence &dvector() {
        messages.push_back("allocation failure in dvector()");
        return *this;
    }
    Sequence &ivector() {
        messages.push_back("allocation failure in ivector()");
        return *this;
    }
    // The column vector, the permutation and the scale vector of one
    // matrix inversion.
    Sequence &inversion() { return dvector().ivector().dvector(); }
};

inline std::string report(const std::string &message) {
    return "Numerical Recipes run-time error...\n" + message + "\n...now exiting to system...\n";
}

}  // namespace allocation_sequence

#endif
