// Splits a Qt Designer form into a shell and one part per page that is to be built on first use, and writes the
// header that puts them back together under the form's own class name.
//
//   vorn_formsplit <form.ui> <output dir> <page>...
//
// Writes, for a form whose class is C:
//   <output dir>/C_shell.ui         the form with each named page left empty (of class LazyFormPage)
//   <output dir>/C_part_<page>.ui   what each named page holds, with the page as the root
//   <output dir>/ui_C.h             Ui::C: the shell's members, and each part's members as LazyFormMember objects
//                                   that build their part when first used
//
// The pages keep their own properties and attributes (geometry, tab title) in the shell, so the tab bar and the
// stacked widgets are complete before any part is built. The form's tab stops go into the header, which applies
// them again whenever a part is built (they name widgets of several parts).
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Node
{
    enum Kind { Element, Text, Comment } kind = Element;
    QString name; // element name, or the text
    QXmlStreamAttributes attributes;
    std::vector<std::unique_ptr<Node>> children;

    QString attribute(const char *key) const { return attributes.value(QLatin1String(key)).toString(); }
    Node *child(const QString &elementName) const
    {
        for (const auto &c : children) {
            if (c->kind == Element && c->name == elementName)
                return c.get();
        }
        return nullptr;
    }
};

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "vorn_formsplit: %s\n", qPrintable(message));
    std::exit(1);
}

std::unique_ptr<Node> parse(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    QXmlStreamReader xml(&file);
    auto document = std::make_unique<Node>();
    std::vector<Node *> open{document.get()};
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            auto node = std::make_unique<Node>();
            node->name = xml.name().toString();
            node->attributes = xml.attributes();
            Node *raw = node.get();
            open.back()->children.push_back(std::move(node));
            open.push_back(raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (!xml.isWhitespace()) {
                auto node = std::make_unique<Node>();
                node->kind = Node::Text;
                node->name = xml.text().toString();
                open.back()->children.push_back(std::move(node));
            }
            break;
        case QXmlStreamReader::Comment: {
            auto node = std::make_unique<Node>();
            node->kind = Node::Comment;
            node->name = xml.text().toString();
            open.back()->children.push_back(std::move(node));
            break;
        }
        default:
            break;
        }
    }
    if (xml.hasError())
        fail(QStringLiteral("%1:%2: %3").arg(path).arg(xml.lineNumber()).arg(xml.errorString()));
    return document;
}

void write(QXmlStreamWriter &xml, const Node &node)
{
    switch (node.kind) {
    case Node::Text:
        xml.writeCharacters(node.name);
        return;
    case Node::Comment:
        xml.writeComment(node.name);
        return;
    case Node::Element:
        xml.writeStartElement(node.name);
        xml.writeAttributes(node.attributes);
        for (const auto &c : node.children)
            write(xml, *c);
        xml.writeEndElement();
        return;
    }
}

void save(const QString &path, const Node &root)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write %1").arg(path));
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    write(xml, root);
    xml.writeEndDocument();
    if (!file.commit())
        fail(QStringLiteral("cannot write %1").arg(path));
}

Node *findWidget(Node *node, const QString &name)
{
    if (node->kind == Node::Element && node->name == QLatin1String("widget") && node->attribute("name") == name)
        return node;
    for (const auto &c : node->children) {
        if (Node *found = findWidget(c.get(), name))
            return found;
    }
    return nullptr;
}

// The widgets below node, in the order of the form, as (name, class).
void collectWidgets(const Node &node, QVector<QPair<QString, QString>> &out)
{
    for (const auto &c : node.children) {
        if (c->kind != Node::Element)
            continue;
        if (c->name == QLatin1String("widget"))
            out.append({c->attribute("name"), c->attribute("class")});
        if (c->name == QLatin1String("layout") || c->name == QLatin1String("spacer")
            || c->name == QLatin1String("action") || c->name == QLatin1String("actiongroup"))
            fail(QStringLiteral("a %1 inside a page built on first use is not supported").arg(c->name));
        collectWidgets(*c, out);
    }
}

std::unique_ptr<Node> textNode(const QString &text)
{
    auto node = std::make_unique<Node>();
    node->kind = Node::Text;
    node->name = text;
    return node;
}

std::unique_ptr<Node> element(const QString &name, const QString &text = QString())
{
    auto node = std::make_unique<Node>();
    node->name = name;
    if (!text.isEmpty())
        node->children.push_back(textNode(text));
    return node;
}

std::unique_ptr<Node> copyOf(const Node &node)
{
    auto copy = std::make_unique<Node>();
    copy->kind = node.kind;
    copy->name = node.name;
    copy->attributes = node.attributes;
    for (const auto &c : node.children)
        copy->children.push_back(copyOf(*c));
    return copy;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        fail(QStringLiteral("usage: vorn_formsplit <form.ui> <output dir> <page>..."));
    const QString outDir = args.at(2);
    const QStringList pages = args.mid(3);

    std::unique_ptr<Node> document = parse(args.at(1));
    Node *ui = document->child(QStringLiteral("ui"));
    if (!ui || !ui->child(QStringLiteral("class")) || !ui->child(QStringLiteral("widget")))
        fail(QStringLiteral("%1 is not a form").arg(args.at(1)));
    Node *classNode = ui->child(QStringLiteral("class"));
    const QString formClass = classNode->children.empty() ? QString() : classNode->children.front()->name;
    if (formClass.isEmpty())
        fail(QStringLiteral("the form has no class name"));
    const QString shellClass = formClass + QStringLiteral("Shell");
    if (ui->child(QStringLiteral("customwidgets")) || ui->child(QStringLiteral("buttongroups"))
        || (ui->child(QStringLiteral("connections")) && !ui->child(QStringLiteral("connections"))->children.empty()))
        fail(QStringLiteral("custom widgets, button groups and form connections are not supported"));

    // The tab stops leave the shell: they name widgets of the parts too.
    QStringList tabStops;
    for (auto it = ui->children.begin(); it != ui->children.end(); ++it) {
        if ((*it)->kind == Node::Element && (*it)->name == QLatin1String("tabstops")) {
            for (const auto &stop : (*it)->children) {
                if (stop->kind == Node::Element && !stop->children.empty())
                    tabStops << stop->children.front()->name;
            }
            ui->children.erase(it);
            break;
        }
    }

    struct Part
    {
        QString page;
        QString uiClass;
        QVector<QPair<QString, QString>> widgets;
    };
    std::vector<Part> parts;
    const Node *resources = ui->child(QStringLiteral("resources"));
    for (const QString &page : pages) {
        Node *pageNode = findWidget(ui->child(QStringLiteral("widget")), page);
        if (!pageNode)
            fail(QStringLiteral("no page %1 in the form").arg(page));
        if (pageNode->attribute("class") != QLatin1String("QWidget"))
            fail(QStringLiteral("page %1 is not a plain QWidget").arg(page));
        Part part{page, formClass + QStringLiteral("Part_") + page, {}};

        // The part: the page as its root, holding everything but the page's own properties and attributes.
        auto partUi = element(QStringLiteral("ui"));
        partUi->attributes.append(QStringLiteral("version"), QStringLiteral("4.0"));
        partUi->children.push_back(element(QStringLiteral("class"), part.uiClass));
        auto root = element(QStringLiteral("widget"));
        root->attributes.append(QStringLiteral("class"), QStringLiteral("QWidget"));
        root->attributes.append(QStringLiteral("name"), page);
        std::vector<std::unique_ptr<Node>> kept;
        for (auto &c : pageNode->children) {
            const bool own = c->kind == Node::Element
                             && (c->name == QLatin1String("property") || c->name == QLatin1String("attribute"));
            (own ? kept : root->children).push_back(std::move(c));
        }
        pageNode->children = std::move(kept);
        pageNode->attributes = QXmlStreamAttributes();
        pageNode->attributes.append(QStringLiteral("class"), QStringLiteral("LazyFormPage"));
        pageNode->attributes.append(QStringLiteral("name"), page);
        collectWidgets(*root, part.widgets);
        if (part.widgets.isEmpty())
            fail(QStringLiteral("page %1 holds nothing to build").arg(page));
        for (const auto &w : part.widgets) {
            if (pages.contains(w.first))
                fail(QStringLiteral("page %1 lies inside another page built on first use").arg(w.first));
        }
        partUi->children.push_back(std::move(root));
        if (resources)
            partUi->children.push_back(copyOf(*resources));
        save(QStringLiteral("%1/%2_part_%3.ui").arg(outDir, formClass, page), *partUi);
        parts.push_back(std::move(part));
    }

    // The shell: the form as it was, its pages emptied, under a class name of its own.
    classNode->children.clear();
    classNode->children.push_back(textNode(shellClass));
    {
        auto custom = element(QStringLiteral("customwidgets"));
        auto widget = element(QStringLiteral("customwidget"));
        widget->children.push_back(element(QStringLiteral("class"), QStringLiteral("LazyFormPage")));
        widget->children.push_back(element(QStringLiteral("extends"), QStringLiteral("QWidget")));
        widget->children.push_back(element(QStringLiteral("header"), QStringLiteral("LazyForm.h")));
        custom->children.push_back(std::move(widget));
        // Before the resources, where Designer puts it.
        auto at = ui->children.end();
        for (auto it = ui->children.begin(); it != ui->children.end(); ++it) {
            if ((*it)->kind == Node::Element && (*it)->name == QLatin1String("resources")) {
                at = it;
                break;
            }
        }
        ui->children.insert(at, std::move(custom));
    }
    save(QStringLiteral("%1/%2_shell.ui").arg(outDir, formClass), *ui);

    // The header.
    QString h;
    QTextStream out(&h);
    const QString guard = QStringLiteral("UI_%1_H").arg(formClass.toUpper());
    out << "// Written by vorn_formsplit from the form " << formClass << ": do not edit.\n"
        << "#ifndef " << guard << "\n#define " << guard << "\n\n#include \"LazyForm.h\"\n#include \"ui_" << formClass
        << "_shell.h\"\n";
    for (const Part &p : parts)
        out << "#include \"ui_" << formClass << "_part_" << p.page << ".h\"\n";
    out << "\nQT_BEGIN_NAMESPACE\n\nclass Ui_" << formClass << " : public Ui_" << shellClass << "\n{\npublic:\n";
    out << "    LazyForm lazyForm;\n";
    for (const Part &p : parts)
        out << "    LazyFormPart<Ui_" << p.uiClass << "> " << p.page << "Part{lazyForm};\n";
    for (const Part &p : parts) {
        for (const auto &w : p.widgets)
            out << "    LazyFormMember<" << w.second << "> " << w.first << "{" << p.page << "Part, " << p.page
                << "Part.ui." << w.first << "};\n";
    }
    out << "\n    template <typename Form> void setupUi(Form *form)\n    {\n"
        << "        Ui_" << shellClass << "::setupUi(form);\n";
    for (const Part &p : parts)
        out << "        " << p.page << "Part.attach(" << p.page << ");\n";
    out << "        lazyForm.setTabStops({";
    for (int i = 0; i < tabStops.size(); ++i)
        out << (i ? ", " : "") << "\"" << tabStops.at(i) << "\"";
    out << "});\n        lazyForm.setUp(form);\n    }\n\n"
        << "    // The texts of the shell and of every part built so far (a part gets its texts when it is built).\n"
        << "    template <typename Form> void retranslateUi(Form *form)\n    {\n"
        << "        Ui_" << shellClass << "::retranslateUi(form);\n";
    for (const Part &p : parts)
        out << "        if (" << p.page << "Part.isBuilt())\n            " << p.page << "Part.ui.retranslateUi("
            << p.page << ");\n";
    out << "    }\n\n"
        << "    // The form's widget of that name, its part built first if it is not yet.\n"
        << "    QWidget *widgetNamed(const QString &name)\n    {\n"
        << "        if (LazyFormPartBase *part = partHolding(name))\n            part->ensureBuilt();\n"
        << "        return lazyForm.widgetNamed(name);\n    }\n\n";
    // The parts by the names of their pages and of what they hold, for lookups by name.
    out << "    LazyFormPartBase *partHolding(const QString &name)\n    {\n";
    for (const Part &p : parts) {
        out << "        for (const char *n : {\"" << p.page << "\"";
        for (const auto &w : p.widgets)
            out << ", \"" << w.first << "\"";
        out << "})\n            if (name == QLatin1String(n))\n                return &" << p.page << "Part;\n";
    }
    out << "        return nullptr;\n    }\n};\n\nnamespace Ui {\n    class " << formClass << " : public Ui_" << formClass
        << " {};\n} // namespace Ui\n\nQT_END_NAMESPACE\n\n#endif // " << guard << "\n";
    out.flush();
    QSaveFile header(QStringLiteral("%1/ui_%2.h").arg(outDir, formClass));
    if (!header.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write the header"));
    header.write(h.toUtf8());
    if (!header.commit())
        fail(QStringLiteral("cannot write the header"));
    return 0;
}
