// A down-cast that tells the exact class first.
//
// Some checks ask a pointer's class at every run of a kept statement, where
// a dynamic_cast, which searches the class tree, costs as much as the rest
// of the check. The common case (the object is of exactly class T) is told
// by its type_info alone; any other class still takes the dynamic_cast, so
// the answer is always the dynamic_cast's.
#pragma once

#include <typeinfo>

namespace dbengine {

template <class T, class U>
T* ExactOrDynamicCast(U* P) {
    if (P && typeid(*P) == typeid(T)) return static_cast<T*>(P);
    return dynamic_cast<T*>(P);
}

}  // namespace dbengine
