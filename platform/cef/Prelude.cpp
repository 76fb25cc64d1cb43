#include "platform/cef/Prelude.h"

#include <vector>

namespace ulmora::cef_runtime {

const std::string& PreludeSource()
{
    static const std::string source = R"JS((function (native) {
  var w = globalThis;
  function serialize(data) { return typeof data === 'string' ? data : JSON.stringify(data); }
  function makeTarget(obj) {
    var map = {};
    obj.addEventListener = function (type, fn) {
      if (typeof fn !== 'function' && !(fn && typeof fn.handleEvent === 'function')) return;
      var list = map[String(type)] || (map[String(type)] = []);
      if (list.indexOf(fn) < 0) list.push(fn);
    };
    obj.removeEventListener = function (type, fn) {
      var list = map[String(type)];
      if (list && list.indexOf(fn) >= 0) list.splice(list.indexOf(fn), 1);
    };
    obj.dispatchEvent = function (ev) {
      var list = (map[ev.type] || []).slice();
      if (!ev.target) ev.target = obj;
      ev.currentTarget = obj;
      for (var i = 0; i < list.length; ++i) {
        try {
          if (typeof list[i] === 'function') list[i].call(obj, ev); else list[i].handleEvent(ev);
        } catch (e) {
          native.reportError(e);
        }
      }
      return !ev.defaultPrevented;
    };
  }
  function Event(type, init) {
    this.type = String(type);
    this.bubbles = !!(init && init.bubbles);
    this.defaultPrevented = false;
    this.target = null;
    this.currentTarget = null;
  }
  Event.prototype.preventDefault = function () { this.defaultPrevented = true; };
  Event.prototype.stopPropagation = function () {};
  w.Event = Event;
  w.window = w;
  w.self = w;
  makeTarget(w);
  var location = { toString: function () { return native.url(); } };
  Object.defineProperty(location, 'href', { get: function () { return native.url(); }, enumerable: true });
  w.location = location;
  var history = {
    state: null,
    // As in Chromium, an empty URL is the document's base URL: the frame's URL, fragment and all.
    replaceState: function (state, title, url) {
      if (url !== undefined && url !== null && String(url) !== '')
        native.setUrl(native.resolve(native.url(), String(url)));
      history.state = state === undefined ? null : state;
    }
  };
  w.history = history;
  var document = {};
  makeTarget(document);
  Object.defineProperty(document, 'URL', { get: function () { return native.url(); }, enumerable: true });
  document.location = location;
  document.createElement = function (tag) {
    var name = String(tag).toLowerCase();
    var element = { tagName: name.toUpperCase(), nodeName: name.toUpperCase() };
    if (name === 'a') {
      // Without an href attribute the property reads ''; any set value, '' too, resolves against
      // the frame's URL.
      var raw = null;
      Object.defineProperty(element, 'href', {
        get: function () { return raw === null ? '' : native.resolve(native.url(), raw); },
        set: function (value) { raw = String(value); },
        enumerable: true
      });
    }
    return element;
  };
  w.document = document;
  // Every window's postMessage: the data is copied as a browser copies it (JSON's share of
  // structured cloning), the post is reported to the host, and a "message" event follows later.
  w.postMessage = function (message, targetOrigin) {
    var data = typeof message === 'object' && message !== null ? JSON.parse(JSON.stringify(message)) : message;
    var origin = targetOrigin === undefined ? undefined : String(targetOrigin);
    if (!native.postMessage(data, serialize(message), origin))
      throw new SyntaxError("Invalid target origin '" + origin + "' in a call to 'postMessage'.");
  };
  // Frames are one level deep: a sub-frame's parent and top are the main frame's window, null
  // while the main frame has no document.
  Object.defineProperty(w, 'parent', { get: native.parent, configurable: true });
  Object.defineProperty(w, 'top', { get: native.parent, configurable: true });
  w.open = function (url, name, features) {
    native.open(url === undefined ? '' : String(url), name === undefined ? '' : String(name),
                features === undefined ? '' : String(features));
    return null;
  };
  return function (type, data, source, origin) {
    var ev = new Event(type, { bubbles: type !== 'message' });
    if (type === 'message') {
      ev.data = data;
      ev.source = source;
      ev.origin = origin;
    } else {
      document.dispatchEvent(ev);
    }
    w.dispatchEvent(ev);
  };
}))JS";
    return source;
}

namespace {

// Delimiters are not stored, so the flags tell an empty component from an absent one. ResolveUrl
// depends on this: the reference "?" replaces the base's query with an empty one, while an empty
// reference keeps it.
struct Parts
{
    bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
    std::string scheme, authority, path, query, fragment;
};

std::string lower(std::string s)
{
    // ASCII letters alone change, so the result does not depend on the locale and UTF-8 bytes pass
    // through.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool isSchemeChar(char c, bool first)
{
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

Parts split(const std::string& url)
{
    Parts p;
    size_t pos = 0;
    size_t colon = url.find(':');
    if (colon != std::string::npos && colon > 0) {
        bool ok = true;
        // A colon ends a scheme only when what precedes it could be one: "/a:b" stays a path, but
        // "h:8080" reads as scheme "h" with path "8080".
        for (size_t i = 0; i < colon && ok; ++i) ok = isSchemeChar(url[i], i == 0);
        if (ok) {
            p.hasScheme = true;
            p.scheme = url.substr(0, colon);
            pos = colon + 1;
        }
    }
    std::string rest = url.substr(pos);
    size_t hash = rest.find('#');
    if (hash != std::string::npos) {
        p.hasFragment = true;
        p.fragment = rest.substr(hash + 1);
        rest.resize(hash);
    }
    size_t q = rest.find('?');
    if (q != std::string::npos) {
        p.hasQuery = true;
        p.query = rest.substr(q + 1);
        rest.resize(q);
    }
    if (rest.compare(0, 2, "//") == 0) {
        p.hasAuthority = true;
        size_t slash = rest.find('/', 2);
        p.authority = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        p.path = slash == std::string::npos ? std::string() : rest.substr(slash);
    } else {
        p.path = rest;
    }
    return p;
}

// Drops "." segments and lets ".." take back the last segment kept, so "/a/b/../c" becomes "/a/c".
// Empty segments count as segments, which preserves "/a//b" and the final slash of "/a/".
std::string removeDots(const std::string& in)
{
    std::vector<std::string> out;
    std::string input = in;
    bool absolute = !input.empty() && input[0] == '/';
    size_t start = absolute ? 1 : 0;
    std::vector<std::string> segments;
    for (;;) {
        size_t slash = input.find('/', start);
        segments.push_back(input.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // Set when the path ends in a dot segment, which names a directory: "/a/b/.." must give "/a/",
    // not "/a".
    bool trailing = false;
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::string& s = segments[i];
        bool last = i + 1 == segments.size();
        if (s == ".") {
            trailing = last;
        } else if (s == "..") {
            // Going up past the root is ignored, so "/../a" gives "/a".
            if (!out.empty()) out.pop_back();
            trailing = last;
        } else {
            out.push_back(s);
            trailing = false;
        }
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < out.size(); ++i) {
        if (i) result += '/';
        result += out[i];
    }
    if (trailing && !out.empty()) result += '/';
    return result;
}

std::string join(const Parts& p)
{
    std::string s;
    if (p.hasScheme) s += p.scheme + ":";
    if (p.hasAuthority) s += "//" + p.authority;
    s += p.path;
    if (p.hasQuery) s += "?" + p.query;
    if (p.hasFragment) s += "#" + p.fragment;
    return s;
}

} // namespace

std::string OriginOf(const std::string& url)
{
    Parts p = split(url);
    if (!p.hasScheme || !p.hasAuthority) return "null";
    std::string scheme = lower(p.scheme);
    if (scheme == "file") return "file://";
    const size_t at = p.authority.rfind('@');
    std::string host = lower(p.authority.substr(at == std::string::npos ? 0 : at + 1));
    // A port follows the last colon after an IPv6 address's closing bracket.
    const size_t bracket = host.rfind(']');
    const size_t colon = host.rfind(':');
    // In "[::1]" the last colon is at 2 and the bracket at 4, so there is no port; in "[::1]:8080"
    // the last colon is at 5.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        const std::string port = host.substr(colon + 1);
        const bool standard = (port == "80" && (scheme == "http" || scheme == "ws")) ||
                              (port == "443" && (scheme == "https" || scheme == "wss")) ||
                              (port == "21" && scheme == "ftp");
        if (port.empty() || standard) host.resize(colon);
    }
    if (host.empty()) return "null";
    return scheme + "://" + host;
}

std::string ResolveUrl(const std::string& base, const std::string& reference)
{
    Parts b = split(base);
    Parts r = split(reference);
    // An absolute reference needs nothing from the base, so it resolves even against
    // "about:blank".
    if (r.hasScheme) {
        r.path = removeDots(r.path);
        return join(r);
    }
    // A base without a hierarchical path ("about:blank", "data:...") resolves nothing.
    if (!b.hasScheme || (!b.hasAuthority && (b.path.empty() || b.path[0] != '/'))) return reference;
    Parts t;
    t.hasScheme = true;
    t.scheme = b.scheme;
    if (r.hasAuthority) {
        t.hasAuthority = true;
        t.authority = r.authority;
        t.path = removeDots(r.path);
        t.hasQuery = r.hasQuery, t.query = r.query;
    } else {
        t.hasAuthority = b.hasAuthority;
        t.authority = b.authority;
        if (r.path.empty()) {
            t.path = b.path;
            if (r.hasQuery) {
                t.hasQuery = true, t.query = r.query;
            } else {
                t.hasQuery = b.hasQuery, t.query = b.query;
            }
        } else {
            if (r.path[0] == '/') {
                t.path = removeDots(r.path);
            } else {
                std::string merged;
                if (b.hasAuthority && b.path.empty()) {
                    merged = "/" + r.path;
                } else {
                    size_t slash = b.path.rfind('/');
                    merged = (slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + r.path;
                }
                t.path = removeDots(merged);
            }
            t.hasQuery = r.hasQuery, t.query = r.query;
        }
    }
    if (t.hasAuthority && t.path.empty()) t.path = "/";
    t.hasFragment = r.hasFragment, t.fragment = r.fragment;
    return join(t);
}

} // namespace ulmora::cef_runtime
