// The standard containers on the library allocator. Each is a KEAlloc (so it
// can be made with new and deleted through a KEAlloc pointer) followed by
// the standard container; everything the standard container offers is
// available on it.
#pragma once

#include <deque>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <stack>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/KEAlloc.h"

// Declares the constructors a KE_ container needs: those of the standard
// container, and conversions from a standard container of the same type
// (what its operations return).
#define KE_CONTAINER_CONSTRUCTORS(Name, Base) \
    using Base::Base;                         \
    Name() = default;                         \
    Name(const Base& other) : Base(other) {}  \
    Name(Base&& other) noexcept : Base(std::move(other)) {}

template <class T>
class KE_vector : public KEAlloc, public std::vector<T, KEAllocator<T>> {
    using Base = std::vector<T, KEAllocator<T>>;

public:
    KE_CONTAINER_CONSTRUCTORS(KE_vector, Base)
};

template <class T>
class KE_list : public KEAlloc, public std::list<T, KEAllocator<T>> {
    using Base = std::list<T, KEAllocator<T>>;

public:
    KE_CONTAINER_CONSTRUCTORS(KE_list, Base)
};

template <class T>
class KE_deque : public KEAlloc, public std::deque<T, KEAllocator<T>> {
    using Base = std::deque<T, KEAllocator<T>>;

public:
    KE_CONTAINER_CONSTRUCTORS(KE_deque, Base)
};

template <class Key, class T, class Compare = std::less<Key>>
class KE_map : public KEAlloc, public std::map<Key, T, Compare, KEAllocator<std::pair<const Key, T>>> {
    using Base = std::map<Key, T, Compare, KEAllocator<std::pair<const Key, T>>>;

public:
    KE_CONTAINER_CONSTRUCTORS(KE_map, Base)
};

template <class Key, class T, class Compare = std::less<Key>>
class KE_multimap : public KEAlloc, public std::multimap<Key, T, Compare, KEAllocator<std::pair<const Key, T>>> {
    using Base = std::multimap<Key, T, Compare, KEAllocator<std::pair<const Key, T>>>;

public:
    KE_CONTAINER_CONSTRUCTORS(KE_multimap, Base)
};

template <class Key, class Compare = std::less<Key>>
class KE_set : public KEAlloc, public std::set<Key, Compare, KEAllocator<Key>> {
    using Base = std::set<Key, Compare, KEAllocator<Key>>;

public:
    KE_CONTAINER_CONSTRUCTORS(KE_set, Base)
};

template <class Key, class T, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
class KE_unordered_map
    : public KEAlloc,
      public std::unordered_map<Key, T, Hash, Equal, KEAllocator<std::pair<const Key, T>>> {
    using Base = std::unordered_map<Key, T, Hash, Equal, KEAllocator<std::pair<const Key, T>>>;

public:
    KE_CONTAINER_CONSTRUCTORS(KE_unordered_map, Base)
};

template <class Key, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
class KE_unordered_set : public KEAlloc, public std::unordered_set<Key, Hash, Equal, KEAllocator<Key>> {
    using Base = std::unordered_set<Key, Hash, Equal, KEAllocator<Key>>;

public:
    KE_CONTAINER_CONSTRUCTORS(KE_unordered_set, Base)
};

template <class T>
class KE_stack : public KEAlloc, public std::stack<T, std::deque<T, KEAllocator<T>>> {
    using Base = std::stack<T, std::deque<T, KEAllocator<T>>>;

public:
    KE_CONTAINER_CONSTRUCTORS(KE_stack, Base)
};

// A string on the library allocator. The empty string owns no memory.
template <class CharT = char, class Traits = std::char_traits<CharT>>
class KE_basic_string : public KEAlloc, public std::basic_string<CharT, Traits, KEAllocator<CharT>> {
    using Base = std::basic_string<CharT, Traits, KEAllocator<CharT>>;

public:
    KE_CONTAINER_CONSTRUCTORS(KE_basic_string, Base)
    KE_basic_string& operator=(const CharT* text) {
        Base::operator=(text);
        return *this;
    }
    KE_basic_string& operator=(CharT c) {
        Base::operator=(c);
        return *this;
    }
};

#undef KE_CONTAINER_CONSTRUCTORS
