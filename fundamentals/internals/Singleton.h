#pragma once

namespace ulmora::fundamentals {

// The one process-wide object of type T: created on the first call of Instance(), under the
// language's thread-safe initialisation of function statics, and destroyed at exit. Mutex names the
// lock type of the object's users; Instance() locks nothing.
template <typename T, typename Mutex>
class Singleton
{
public:
    Singleton() = delete;

    static T& Instance()
    {
        static T instance;
        return instance;
    }
};

} // namespace ulmora::fundamentals
