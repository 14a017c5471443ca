// Other code of the process that uses the OpenMP runtime as compiled
// extensions do: one region of the default size, whose team stays behind in
// the runtime after it returns. Loaded by test_fork.py.
#include <omp.h>

// Returns the size of the team that ran the region.
extern "C" int RunOpenMPRegion() {
    int size = 0;
#pragma omp parallel
    {
#pragma omp single
        size = omp_get_num_threads();
    }
    return size;
}
