// The record template by name only, for headers that declare a record's field list
// (`const rec::Record<T>& record_of(const T*);`) so that other records can hold it.
#pragma once

namespace corvalith::rec {
template <class R>
class Record;
}  // namespace corvalith::rec
