#pragma once

#include <string>

namespace ulmora::preferences {

// Names the file or scope of a store.
class StoragePolicy
{
public:
    virtual ~StoragePolicy() = default;
    virtual std::string storage() const = 0;
};

// The per-user configuration file.
class LocalStoragePolicy : public StoragePolicy
{
public:
    std::string storage() const override;
};

// The shared configuration file.
class SystemStoragePolicy : public StoragePolicy
{
public:
    std::string storage() const override;
};

// Scope names of the platform store, which it receives and does not use.
class StartupStoragePolicy : public StoragePolicy
{
public:
    std::string storage() const override;
};

class SelfUpdateStoragePolicy : public StoragePolicy
{
public:
    std::string storage() const override;
};

namespace legacy_preferences {

class UserStoragePolicy : public StoragePolicy
{
public:
    std::string storage() const override;
};

class AppStoragePolicy : public StoragePolicy
{
public:
    std::string storage() const override;
};

} // namespace legacy_preferences

} // namespace ulmora::preferences
