// The heap: malloc, calloc, free and C++'s new and delete over a fixed region of the zero-filled
// data. The programs ask for little (the Wii Remote records, once per run): first fit over a
// list of blocks, neighbours merged when freed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr size_t kHeapSize = 64 * 1024;
constexpr size_t kAlign = 16;

// Each block begins with its header; size counts the header, and is a multiple of kAlign.
struct alignas(kAlign) Block {
    size_t size;
    bool free;
};

alignas(kAlign) unsigned char heap[kHeapSize];
bool ready = false;

Block* first() {
    auto* b = reinterpret_cast<Block*>(heap);
    if (!ready) {
        ready = true;
        *b = Block{kHeapSize, true};
    }
    return b;
}

Block* next(Block* b) {
    auto* n = reinterpret_cast<unsigned char*>(b) + b->size;
    return n < heap + kHeapSize ? reinterpret_cast<Block*>(n) : nullptr;
}

void* allocate(size_t n) {
    if (n > kHeapSize) {
        return nullptr;
    }
    const size_t need = (sizeof(Block) + n + kAlign - 1) & ~(kAlign - 1);
    for (Block* b = first(); b != nullptr; b = next(b)) {
        if (!b->free || b->size < need) {
            continue;
        }
        if (b->size - need >= 2 * sizeof(Block)) {
            auto* rest = reinterpret_cast<Block*>(reinterpret_cast<unsigned char*>(b) + need);
            *rest = Block{b->size - need, true};
            b->size = need;
        }
        b->free = false;
        return b + 1;
    }
    return nullptr;
}

void release(void* p) {
    if (p == nullptr) {
        return;
    }
    static_cast<Block*>(p)[-1].free = true;
    // Merge every run of free neighbours: the list stays short.
    for (Block* b = first(); b != nullptr; b = next(b)) {
        while (b->free) {
            Block* n = next(b);
            if (n == nullptr || !n->free) {
                break;
            }
            b->size += n->size;
        }
    }
}

} // namespace

extern "C" {

void* malloc(size_t n) {
    return allocate(n);
}

void* calloc(size_t count, size_t size) {
    if (size != 0 && count > kHeapSize / size) {
        return nullptr;
    }
    void* p = allocate(count * size);
    if (p != nullptr) {
        memset(p, 0, count * size);
    }
    return p;
}

void free(void* p) {
    release(p);
}

} // extern "C"

// The programs are built without exceptions: new gives null when the heap is full.
const std::nothrow_t std::nothrow{};
void* operator new(size_t n) {
    return allocate(n);
}
void* operator new[](size_t n) {
    return allocate(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return allocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return allocate(n);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, size_t) noexcept {
    release(p);
}
void operator delete[](void* p, size_t) noexcept {
    release(p);
}
