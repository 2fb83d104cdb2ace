// The owning array of the metadata interfaces.
#pragma once

#include <algorithm>

namespace utils {

class ArrayView;

// A plain owning buffer of `size` elements, zero-filled at construction,
// without growth or bounds checks. `data` is never null for an owning array
// (an array of size 0 holds one element).
//
// The fields are public so that a caller can make a view over memory it does
// not own: set `data` and `size`, and set `data` to null before the array is
// destroyed so that nothing is released.
template <class T>
class Array {
 public:
  explicit Array(unsigned n = 0) : data(new T[std::max(n, 1u)]()), size(n) {}
  Array(const Array& other) : data(new T[std::max(other.size, 1u)]()), size(other.size) {
    std::copy(other.data, other.data + other.size, data);
  }
  Array& operator=(const Array& other) {
    if (this != &other) {
      T* fresh = new T[std::max(other.size, 1u)]();
      std::copy(other.data, other.data + other.size, fresh);
      delete[] data;
      data = fresh;
      size = other.size;
    }
    return *this;
  }
  ~Array() { delete[] data; }

  T& operator[](unsigned index) { return data[index]; }
  const T& operator[](unsigned index) const { return data[index]; }

  // y := y + a * this over the first `size` elements (BLAS daxpy); arrays of
  // doubles only, and y at least as long as this array.
  void axpy(double a, Array<double>& y) const;

  T* data;
  unsigned size;

 private:
  // A view starts out over nothing, without the one-element allocation an
  // owning array makes.
  friend class ArrayView;
  struct Unowned {};
  explicit Array(Unowned) : data(nullptr), size(0) {}
};

template <>
void Array<double>::axpy(double a, Array<double>& y) const;

}  // namespace utils
