// A utils::Array<double> over memory that it does not own.
#pragma once

#include <cstddef>

#include "core/Array.hpp"

namespace utils {

// Hands a buffer that belongs to someone else (an Eigen vector, a solver's
// vector, a block of a larger array) to an operation that takes a
// utils::Array<double>, without copying. The view is pointed at new memory
// without allocating, so one view can serve every call of a hot loop; it
// never frees what it points at.
//
// over() with a pointer to const gives a const array: the operation may only
// read it.
class ArrayView {
 public:
  ArrayView() : array(Array<double>::Unowned{}) {}
  ArrayView(double* data, std::size_t size) : ArrayView() { over(data, size); }
  ArrayView(const ArrayView&) = delete;
  ArrayView& operator=(const ArrayView&) = delete;
  ~ArrayView() { array.data = nullptr; }

  // The view over `size` doubles from `data` on.
  Array<double>& over(double* data, std::size_t size) {
    array.data = data;
    array.size = static_cast<unsigned>(size);
    return array;
  }
  const Array<double>& over(const double* data, std::size_t size) {
    return over(const_cast<double*>(data), size);
  }
  // A view of no elements.
  Array<double>& empty() { return over(static_cast<double*>(nullptr), 0); }
  Array<double>& get() { return array; }

 private:
  Array<double> array;
};

}  // namespace utils
