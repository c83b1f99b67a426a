# Rewrites uic's code for the main window's form so that every tab page and stacked page is made inside its
# container from the start, instead of on its own and moved in by addTab/addWidget afterwards. The widgets, their
# order, names, properties and texts stay exactly as uic writes them; only the parent given at construction changes,
# to the one the page ends up with anyway (a tab page's is the tab widget's own page stack).
#
# Why: a page moved in under the window's style sheet has every widget in it styled once more (twice for the pages of
# a stacked page inside a tab page), which cost about a third of the window's start-up.
#
# It also leaves out the connection of the window's slots by name at the end of setupUi (the window connects them
# itself, page by page, as the pages are built: the form is built in parts) and, given CONTEXT, gives the texts of
# every part the translation context of the form they were split from.
#
# Usage: cmake -DINPUT=<uic output> -DOUTPUT=<header> [-DCONTEXT=<form class>] -P FormPagesInPlace.cmake
file(READ "${INPUT}" text)
string(REGEX MATCHALL "[A-Za-z0-9_]+->add(Widget|Tab)\\([A-Za-z0-9_]+[,)]" additions "${text}")
set(placed 0)
foreach(addition IN LISTS additions)
  string(REGEX MATCH "^([A-Za-z0-9_]+)->add(Widget|Tab)\\(([A-Za-z0-9_]+)" matched "${addition}")
  set(container "${CMAKE_MATCH_1}")
  set(kind "${CMAKE_MATCH_2}")
  set(page "${CMAKE_MATCH_3}")
  if(kind STREQUAL "Tab")
    set(parent "${container}->findChild<QStackedWidget *>(QStringLiteral(\"qt_tabwidget_stackedwidget\"), Qt::FindDirectChildrenOnly)")
  else()
    set(parent "${container}")
  endif()
  foreach(class QWidget LazyFormPage)
    set(made " ${page} = new ${class}();")
    string(FIND "${text}" "${made}" at)
    if(at GREATER_EQUAL 0)
      string(REPLACE "${made}" " ${page} = new ${class}(${parent});" text "${text}")
      math(EXPR placed "${placed} + 1")
    endif()
  endforeach()
endforeach()
# No page is left that is made on its own.
string(REGEX MATCH " = new (QWidget|LazyFormPage)\\(\\);" left "${text}")
if(left)
  message(FATAL_ERROR "FormPagesInPlace: ${placed} pages placed, some page of ${INPUT} left unplaced")
endif()
string(REGEX REPLACE "\n *QMetaObject::connectSlotsByName\\([A-Za-z0-9_]+\\);\n" "\n" text "${text}")
if(CONTEXT)
  string(REGEX REPLACE "QCoreApplication::translate\\(\"[A-Za-z0-9_]+\"," "QCoreApplication::translate(\"${CONTEXT}\","
         text "${text}")
endif()
file(WRITE "${OUTPUT}" "${text}")
