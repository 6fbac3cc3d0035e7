// diskio
