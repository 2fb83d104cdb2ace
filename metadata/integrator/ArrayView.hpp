#pragma once

#include "core/Array.hpp"

namespace utils {

// A utils::Array<double> that borrows memory it does not own, for handing a
// block of a larger buffer to an operation that takes an Array. The view can
// be pointed at other memory without allocating; it never frees what it
// points at.
class ArrayView {
 public:
  ArrayView() : array(0) {
    delete[] array.data;
    array.data = nullptr;
  }
  ArrayView(double* data, unsigned size) : ArrayView() { reset(data, size); }
  ArrayView(const ArrayView&) = delete;
  ArrayView& operator=(const ArrayView&) = delete;
  ~ArrayView() { array.data = nullptr; }

  void reset(double* data, unsigned size) {
    array.data = data;
    array.size = size;
  }
  Array<double>& get() { return array; }

 private:
  Array<double> array;
};

}  // namespace utils
