# The files an install puts under its prefix (sourced by the install checks; ID is set).
expected_files() {
  cat <<LIST | sort
bin/sonivane
share/applications/$ID.desktop
share/doc/sonivane/changelog.gz
share/doc/sonivane/copyright
share/icons/hicolor/256x256/apps/$ID.png
share/icons/hicolor/48x48/apps/$ID.png
share/icons/hicolor/scalable/apps/$ID.svg
share/man/man1/sonivane.1
share/metainfo/$ID.metainfo.xml
LIST
}
