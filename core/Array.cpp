/*
 * Specializes axpy for double arrays by handing this array's size, its data and unit strides to
 * the Fortran BLAS routine daxpy_.
 */
#include "core/Array.hpp"

extern "C" void daxpy_(const int* n, const double* alpha, const double* x, const int* incx,
                       double* y, const int* incy);

namespace utils {

template <>
void Array<double>::axpy(double a, Array<double>& y) const {
  const int n = static_cast<int>(size);
  const int one = 1;
  daxpy_(&n, &a, data, &one, y.data, &one);
}

}  // namespace utils
