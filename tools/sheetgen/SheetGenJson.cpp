// Truth and specs as JSON: the truth goes beside every picture, and a spec
// file lets the program draw any layout.
#include "SheetGen.h"

#include <cstring>
#include <set>
#include <type_traits>

namespace sheetgen {

namespace {

// Points are written as a two-element array, the same shape Reader::vec demands back.
Json::Value point(Vec2 p) {
    Json::Value v(Json::arrayValue);
    v.append(p.x);
    v.append(p.y);
    return v;
}

// Every spec struct lists its members once, in `fields`; a Writer visiting
// them builds the JSON object and a Reader fills the struct from one, so the
// two directions cannot drift apart.

template <typename T>
Json::Value writeItem(const T& item);
// Declared ahead because Writer::list/object and Reader::list/object call these before the fields
// overloads exist; they are resolved when instantiated.
template <typename T>
T readItem(const Json::Value& json, const std::string& where);

// Each method stores one member into out. fields() calls them in declaration order, so the
// object's members follow the struct's field list.
class Writer {
public:
    Json::Value out{Json::objectValue};

    void num(const char* name, double v) { out[name] = v; }
    void integer(const char* name, int v) { out[name] = v; }
    // Written as UInt64 so a seed above the int range keeps all 64 bits; Reader::seed accepts only
    // values for which isUInt64 holds.
    void seed(const char* name, std::uint64_t v) { out[name] = Json::UInt64(v); }
    void text(const char* name, const std::string& v) { out[name] = v; }
    void vec(const char* name, Vec2 v) { out[name] = point(v); }
    // Flags are written as integers 0/1 rather than JSON booleans; Reader::flags accepts either.
    void flags(const char* name, const std::vector<bool>& v) {
        Json::Value& list = out[name] = Json::Value(Json::arrayValue);
        for (bool f : v) list.append(f ? 1 : 0);
    }
    template <typename T>
    void list(const char* name, const std::vector<T>& v) {
        Json::Value& list = out[name] = Json::Value(Json::arrayValue);
        for (const T& item : v) list.append(writeItem(item));
    }
    template <typename T>
    void object(const char* name, const T& v) { out[name] = writeItem(v); }
};

// Refuses members it was not asked for, so a misspelt name is an error and
// not a silent default; members left out keep the field's default.
class Reader {
public:
    // where_ is the dotted path of this object, e.g. "sheets[0].grids[1].", prefixed to every
    // error message. A value that is not an object fails at once.
    Reader(const Json::Value& object, std::string where) : object_(object), where_(std::move(where)) {
        if (!object_.isObject()) fail("", "an object");
    }
    void num(const char* name, double& field) {
        if (const Json::Value* v = find(name)) {
            if (!v->isNumeric()) fail(name, "a number");
            field = v->asDouble();
        }
    }
    void integer(const char* name, int& field) {
        if (const Json::Value* v = find(name)) {
            // isInt also refuses a number outside the int range, so a huge value is an error
            // rather than being truncated.
            if (!v->isInt()) fail(name, "a whole number");
            field = v->asInt();
        }
    }
    void seed(const char* name, std::uint64_t& field) {
        if (const Json::Value* v = find(name)) {
            // A negative number fails isUInt64, so it is refused instead of wrapping around.
            if (!v->isUInt64()) fail(name, "a whole number 0 or more");
            field = v->asUInt64();
        }
    }
    void text(const char* name, std::string& field) {
        if (const Json::Value* v = find(name)) {
            if (!v->isString()) fail(name, "a string");
            field = v->asString();
        }
    }
    void vec(const char* name, Vec2& field) {
        if (const Json::Value* v = find(name)) {
            if (!v->isArray() || v->size() != 2 || !(*v)[0].isNumeric() || !(*v)[1].isNumeric())
                fail(name, "a point [x, y]");
            field = {(*v)[0].asDouble(), (*v)[1].asDouble()};
        }
    }
    void flags(const char* name, std::vector<bool>& field) {
        if (const Json::Value* v = find(name)) {
            if (!v->isArray()) fail(name, "a list of 0/1");
            // The list replaces the default rather than extending it. Booleans and integers may be
            // mixed: any nonzero integer counts as filled, so [0, 2, true] reads as empty, filled,
            // filled.
            field.clear();
            for (const Json::Value& f : *v) {
                if (!f.isBool() && !f.isInt()) fail(name, "a list of 0/1");
                field.push_back(f.isBool() ? f.asBool() : f.asInt() != 0);
            }
        }
    }
    template <typename T>
    void list(const char* name, std::vector<T>& field) {
        if (const Json::Value* v = find(name)) {
            if (!v->isArray()) fail(name, "a list");
            // Each element gets its own Reader with an indexed path, so an error names it exactly,
            // e.g. "sheets[0].grids[2].colour".
            field.clear();
            for (Json::ArrayIndex i = 0; i < v->size(); ++i)
                field.push_back(readItem<T>((*v)[i], where_ + name + "[" + std::to_string(i) + "]."));
        }
    }
    template <typename T>
    void object(const char* name, T& field) {
        // The field is replaced by a freshly read T. Members missing from the JSON therefore take
        // T's defaults, not whatever the field held before.
        if (const Json::Value* v = find(name)) field = readItem<T>(*v, where_ + name + ".");
    }
    // Throws for a member that no field asked for.
    void refuseUnknown() const {
        // This must run after fields(): known_ is filled only by the find calls made during that
        // pass.
        for (const std::string& name : object_.getMemberNames())
            if (!known_.count(name)) throw SpecError("unknown member " + where_ + name);
    }

private:
    // The name is recorded even when absent, so a known member that was left out never counts as
    // unknown. find, unlike operator[], tells an absent member from one given as null. A null
    // therefore reaches the type check and fails.
    const Json::Value* find(const char* name) {
        known_.insert(name);
        return object_.find(name, name + std::strlen(name));
    }
    [[noreturn]] void fail(const char* name, const char* what) const {
        throw SpecError(where_ + name + " must be " + what);
    }

    // This holds a reference, so a Reader must not outlive the JSON value it reads; readItem keeps
    // each one local.
    const Json::Value& object_;
    std::string where_;
    std::set<std::string> known_;
};

// One `fields` per struct, taking it or its const form (S), so one list
// serves the Writer and the Reader; FieldsOf picks the overload by struct.
template <typename S, typename T>
using FieldsOf = std::enable_if_t<std::is_same<std::remove_const_t<S>, T>::value>;

// S is deduced as const GridSpec from writeItem and as GridSpec from readItem. FieldsOf makes the
// return type void only when S matches this struct, so exactly one overload fits each call.
template <typename V, typename S>
FieldsOf<S, GridSpec> fields(V& v, S& g) {
    v.num("x", g.x);
    v.num("y", g.y);
    v.integer("rows", g.rows);
    v.integer("cols", g.cols);
    v.num("dx", g.dx);
    v.num("dy", g.dy);
    v.num("radius", g.radius);
    v.num("ring", g.ring);
    // The length of filled is not checked against rows * cols here; a wrong length passes reading
    // unchanged.
    v.flags("filled", g.filled);
}

template <typename V, typename S>
FieldsOf<S, SheetSpec> fields(V& v, S& s) {
    v.num("x", s.x);
    v.num("y", s.y);
    v.num("width", s.width);
    v.num("height", s.height);
    v.num("line", s.line);
    // Each grid is read through readItem<GridSpec> with its own Reader, so unknown members are
    // refused at every depth.
    v.list("grids", s.grids);
}

template <typename V, typename S>
FieldsOf<S, BarCodeSpec> fields(V& v, S& b) {
    v.text("digits", b.digits);
    v.num("cx", b.cx);
    v.num("cy", b.cy);
    v.num("narrow", b.narrow);
    v.num("ratio", b.ratio);
    v.num("height", b.height);
    v.num("bearer", b.bearer);
    v.num("quiet", b.quiet);
}

template <typename V, typename S>
FieldsOf<S, ClipSpec> fields(V& v, S& c) {
    v.vec("tl", c.tl);
    v.vec("bl", c.bl);
    v.vec("br", c.br);
    v.num("thickness", c.thickness);
}

template <typename V, typename S>
FieldsOf<S, Camera> fields(V& v, S& c) {
    v.num("rotation", c.rotation);
    v.num("scale", c.scale);
    v.num("perspectiveX", c.perspectiveX);
    v.num("perspectiveY", c.perspectiveY);
    v.num("blur", c.blur);
    v.num("noise", c.noise);
    // Goes through seed() rather than integer() so the full 64-bit range survives both directions.
    v.seed("seed", c.seed);
    v.num("lighting", c.lighting);
}

template <typename V, typename S>
FieldsOf<S, PictureSpec> fields(V& v, S& p) {
    v.integer("width", p.width);
    v.integer("height", p.height);
    v.integer("supersample", p.supersample);
    v.num("paper", p.paper);
    v.num("ink", p.ink);
    v.num("fillInk", p.fillInk);
    v.list("sheets", p.sheets);
    v.list("barcodes", p.barcodes);
    v.list("clips", p.clips);
    v.object("camera", p.camera);
}

// item is const, so fields deduces S = const T and the Writer can only read from it.
template <typename T>
Json::Value writeItem(const T& item) {
    Writer w;
    fields(w, item);
    return w.out;
}

// The item starts default-constructed, so members left out keep their defaults. refuseUnknown runs
// last, once every field has claimed its name.
template <typename T>
T readItem(const Json::Value& json, const std::string& where) {
    T item;
    Reader r(json, where);
    fields(r, item);
    r.refuseUnknown();
    return item;
}

} // namespace

// Truth has no fields list, so it is written by hand and never read back. filled[i] is indexed for
// every centre, so each grid's filled must be at least as long as its centres.
Json::Value toJson(const Truth& truth) {
    Json::Value root(Json::objectValue);
    root["width"] = truth.width;
    root["height"] = truth.height;
    Json::Value& sheets = root["sheets"] = Json::Value(Json::arrayValue);
    for (const TruthSheet& s : truth.sheets) {
        Json::Value sheet(Json::objectValue);
        sheet["tl"] = point(s.tl);
        sheet["tr"] = point(s.tr);
        sheet["bl"] = point(s.bl);
        sheet["br"] = point(s.br);
        Json::Value& grids = sheet["grids"] = Json::Value(Json::arrayValue);
        for (const TruthGrid& g : s.grids) {
            Json::Value grid(Json::objectValue);
            grid["rows"] = g.rows;
            grid["cols"] = g.cols;
            grid["radius"] = g.radius;
            Json::Value& bubbles = grid["bubbles"] = Json::Value(Json::arrayValue);
            for (std::size_t i = 0; i < g.centres.size(); ++i) {
                Json::Value b(Json::objectValue);
                b["x"] = g.centres[i].x;
                b["y"] = g.centres[i].y;
                // The bool cast turns the vector<bool> element proxy into a plain bool for
                // Json::Value.
                b["filled"] = bool(g.filled[i]);
                bubbles.append(b);
            }
            grids.append(grid);
        }
        sheets.append(sheet);
    }
    Json::Value& codes = root["barcodes"] = Json::Value(Json::arrayValue);
    for (const TruthBarCode& b : truth.barcodes) {
        Json::Value code(Json::objectValue);
        code["digits"] = b.digits;
        code["check"] = b.check;
        code["l"] = point(b.l);
        code["r"] = point(b.r);
        code["narrow"] = b.narrow;
        codes.append(code);
    }
    Json::Value& clips = root["clips"] = Json::Value(Json::arrayValue);
    for (const TruthClip& c : truth.clips) {
        Json::Value clip(Json::objectValue);
        clip["tl"] = point(c.tl);
        clip["bl"] = point(c.bl);
        clip["br"] = point(c.br);
        clips.append(clip);
    }
    return root;
}

Json::Value specToJson(const PictureSpec& spec) { return writeItem(spec); }

// The top-level path is empty, so errors read e.g. "unknown member colour" or "camera.blur must be
// a number".
PictureSpec specFromJson(const Json::Value& json) { return readItem<PictureSpec>(json, ""); }

} // namespace sheetgen
