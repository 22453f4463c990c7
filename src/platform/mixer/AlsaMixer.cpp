namespace sonivane {}
