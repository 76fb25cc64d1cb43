#pragma once

#include <Poco/Optional.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ulmora::web {

// Builds compact JSON text for pages and the client from a tree of typed values. Members of an
// object are written in byte order of their names. Texts, member names included, are escaped so
// that the output is JSON and, evaluated as JavaScript, yields exactly the stored texts; bytes that
// are not UTF-8 are copied and become U+FFFD where the text is decoded. Literals are written as
// given. The builder only writes; it never parses.
class JsonMessageBuilder
{
public:
    class JsonVar
    {
    public:
        virtual ~JsonVar();
        // The value's JSON text.
        virtual std::string toString() const = 0;
        // Appends the value's JSON text to `out`, as toString() gives it.
        virtual void appendTo(std::string& out) const;
    };

    class JsonObject : public JsonVar
    {
    public:
        ~JsonObject() override;
        std::string toString() const override;
        void appendTo(std::string& out) const override;

        // Each add stores its value under the name, replacing a member of that name.
        void addProperty(const std::string& name, const std::shared_ptr<JsonVar>& value);
        // The new, empty child; the reference stays valid while this object holds it.
        JsonObject& addObject(const std::string& name);
        // The literal is written unchanged (the caller vouches that it is JSON); "" stores "{}".
        JsonObject& addObjectFromLiteral(const std::string& name, const std::string& literal);
        JsonObject& addNull(const std::string& name);
        JsonObject& addStringProperty(const std::string& name, const std::string& value);
        JsonObject& addNullableStringProperty(const std::string& name, const Poco::Optional<std::string>& value);
        JsonObject& addWStringProperty(const std::string& name, const std::wstring& value);
        JsonObject& addBoolProperty(const std::string& name, bool value);
        JsonObject& addFloatProperty(const std::string& name, float value);
        JsonObject& addNumericSignedProperty(const std::string& name, long long value);
        JsonObject& addNumericUnsignedProperty(const std::string& name, unsigned long long value);
        JsonObject& addArrayProperty(const std::string& name, const std::vector<std::shared_ptr<JsonVar>>& items);

        bool containsObject(const std::string& name) const;
        // The member's value, or an empty pointer when there is none.
        std::shared_ptr<JsonVar> get(const std::string& name) const;

    private:
        std::map<std::string, std::shared_ptr<JsonVar>> properties;
    };

    class JsonString : public JsonVar
    {
    public:
        // Escapes the text once, here.
        explicit JsonString(const std::string& text);
        ~JsonString() override;
        std::string toString() const override;
        void appendTo(std::string& out) const override;

    private:
        std::string value;
    };

    class JsonWString : public JsonVar
    {
    public:
        explicit JsonWString(const std::wstring& text);
        ~JsonWString() override;
        std::string toString() const override;

    private:
        std::wstring value;
    };

    class JsonBoolean : public JsonVar
    {
    public:
        explicit JsonBoolean(bool value);
        ~JsonBoolean() override;
        std::string toString() const override;
        void appendTo(std::string& out) const override;

    private:
        bool value;
    };

    // A value that is not finite is written as null, as JavaScript's JSON.stringify does.
    class JsonFloat : public JsonVar
    {
    public:
        explicit JsonFloat(float value);
        ~JsonFloat() override;
        std::string toString() const override;

    private:
        float value;
    };

    class JsonNumericSigned : public JsonVar
    {
    public:
        explicit JsonNumericSigned(long long value);
        ~JsonNumericSigned() override;
        std::string toString() const override;
        void appendTo(std::string& out) const override;

    private:
        long long value;
    };

    class JsonNumericUnsigned : public JsonVar
    {
    public:
        explicit JsonNumericUnsigned(unsigned long long value);
        ~JsonNumericUnsigned() override;
        std::string toString() const override;
        void appendTo(std::string& out) const override;

    private:
        unsigned long long value;
    };

    // Written as "[ a, b ]"; an empty array as "[  ]".
    class JsonArray : public JsonVar
    {
    public:
        explicit JsonArray(const std::vector<std::shared_ptr<JsonVar>>& items);
        ~JsonArray() override;
        std::string toString() const override;
        void appendTo(std::string& out) const override;

    private:
        std::vector<std::shared_ptr<JsonVar>> items;
    };

    // Trusted text, written unchanged.
    class JsonObjectLiteral : public JsonVar
    {
    public:
        explicit JsonObjectLiteral(const std::string& literal);
        ~JsonObjectLiteral() override;
        std::string toString() const override;
        void appendTo(std::string& out) const override;

    private:
        std::string literal;
    };

    // Adds "Command" and an empty "Arguments" object to the root; returns "Arguments".
    JsonObject& makeCommand(const std::string& command);
    // Adds "Command" and "Arguments" as a literal ("" gives "{}"); returns the root.
    JsonObject& makeCommand(const std::string& command, const std::string& argumentsLiteral);
    // Adds "ProblemReport" and an empty "Arguments" object to the root; returns "Arguments".
    JsonObject& makeProblemReport(const std::string& reportName);

    std::string toString() const;

    // Appends the text as a JSON string, quoted and escaped as the builder writes every text.
    static void appendString(std::string& out, std::string_view text);

private:
    JsonObject root;
};

} // namespace ulmora::web
