# The SQL scripts and the role permissions of DB/sql are compiled into kes_db (SqlResources.h).
file(GLOB kes_sql_resource_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.sql ${CMAKE_CURRENT_LIST_DIR}/*.txt)
set(kes_sql_resource_source ${CMAKE_CURRENT_BINARY_DIR}/generated/SqlResourceData.cpp)
add_custom_command(
  OUTPUT ${kes_sql_resource_source}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR} -DOUTPUT=${kes_sql_resource_source}
          -P ${CMAKE_CURRENT_LIST_DIR}/EmbedSqlResources.cmake
  DEPENDS ${kes_sql_resource_files} ${CMAKE_CURRENT_LIST_DIR}/EmbedSqlResources.cmake
  COMMENT "Embedding the SQL resources"
  VERBATIM)
target_sources(kes_db PRIVATE ${kes_sql_resource_source})
